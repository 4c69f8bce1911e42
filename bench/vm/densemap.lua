-- A table filled with arg[1] dense integer keys (0 .. n - 1, Lua's array
-- part but for key 0), then every key read back and summed.
local n = tonumber(arg[1])
local m = {}
local i = 0
while i < n do m[i] = i; i = i + 1 end
local sum = 0
i = 0
while i < n do sum = sum + m[i]; i = i + 1 end
print(sum)
