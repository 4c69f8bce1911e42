-- Binary trees: arg[2] times, build a complete tree of depth arg[1] out of
-- tables and count its nodes; the trees become garbage at once.
local function make(d)
  local node = {}
  if d == 0 then return node end
  d = d - 1
  node[1] = make(d)
  node[2] = make(d)
  return node
end
local function check(node, d)
  if d == 0 then return 1 end
  d = d - 1
  return 1 + check(node[1], d) + check(node[2], d)
end
local depth, n = tonumber(arg[1]), tonumber(arg[2])
local i, total = 0, 0
while i < n do
  total = total + check(make(depth), depth)
  i = i + 1
end
print(total)
