-- arg[2] rounds over arg[1] string keys made once into an array ("k0", "k1",
-- ...): each round fills a new table with every key (Lua's hash part) and
-- reads every key back, summing the values.
local n, rounds = tonumber(arg[1]), tonumber(arg[2])
local keys = {}
local i = 0
while i < n do
  keys[i + 1] = "k" .. i
  i = i + 1
end
local r, sum = 0, 0
while r < rounds do
  local m = {}
  i = 1
  while i <= n do
    m[keys[i]] = r
    i = i + 1
  end
  i = 1
  while i <= n do
    sum = sum + m[keys[i]]
    i = i + 1
  end
  r = r + 1
end
print(sum)
