-- arg[1] times: two texts made by concatenating a word and a number, compared
-- for equality; the equal pairs are counted.
local n, i, count = tonumber(arg[1]), 0, 0
while i < n do
  local a = "key" .. i
  local b = "key" .. i
  if a == b then count = count + 1 end
  i = i + 1
end
print(count)
