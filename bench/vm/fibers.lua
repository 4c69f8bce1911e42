-- Fiber ping-pong: arg[1] resumes of a coroutine that yields back each time.
local co = coroutine.wrap(function()
  while true do coroutine.yield() end
end)
local n, i = tonumber(arg[1]), 0
while i < n do
  co()
  i = i + 1
end
print(i)
