-- arg[2] rounds: a new table used as an array, filled with arg[1] items
-- (appended at the next index, the array part's growth by doubling), then
-- read and summed by index.
local n, rounds = tonumber(arg[1]), tonumber(arg[2])
local r, sum = 0, 0
while r < rounds do
  local t = {}
  local i = 1
  while i <= n do
    t[i] = r
    i = i + 1
  end
  i = 1
  while i <= n do
    sum = sum + t[i]
    i = i + 1
  end
  r = r + 1
end
print(sum)
