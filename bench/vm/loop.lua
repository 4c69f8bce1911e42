-- Sum of 0 .. arg[1] - 1 in a counting loop.
local n, i, sum = tonumber(arg[1]), 0, 0
while i < n do
  sum = sum + i
  i = i + 1
end
print(sum)
