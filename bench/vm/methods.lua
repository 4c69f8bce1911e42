-- arg[1] method calls alternating between instances of two classes whose
-- methods of the same name answer different numbers (dynamic dispatch).
local A = {}; A.__index = A
function A.value(self) return 1 end
local B = {}; B.__index = B
function B.value(self) return 2 end
local a, b = setmetatable({}, A), setmetatable({}, B)
local n, i, sum = tonumber(arg[1]), 0, 0
while i < n do
  local o
  if i & 1 ~= 0 then o = b else o = a end
  sum = sum + o:value()
  i = i + 1
end
print(sum)
