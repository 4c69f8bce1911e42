-- arg[2] rounds: a new table filled with arg[1] sparse integer keys
-- (i * 7919, in Lua's hash part), then every key read back, summing the values.
local n, rounds = tonumber(arg[1]), tonumber(arg[2])
local r, sum = 0, 0
while r < rounds do
  local m = {}
  local i = 0
  while i < n do
    m[i * 7919] = r
    i = i + 1
  end
  i = 0
  while i < n do
    sum = sum + m[i * 7919]
    i = i + 1
  end
  r = r + 1
end
print(sum)
