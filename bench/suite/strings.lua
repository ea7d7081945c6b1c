-- String building: short strings joined from text and numbers, a line grown
-- piece by piece, searched and cut.
local n = tonumber(arg[1]) or 400000
local total = 0
for i = 0, n - 1 do
    local line = "item" .. i .. ":"
    for j = 0, 7 do line = line .. (i % (j + 3)) .. "," end
    local at = string.find(line, "7,", 1, true)
    local index = at and at - 1 or -1
    total = (total + #line + index + 1) % 1000003
    total = (total + #string.sub(line, 3, 9)) % 1000003
end
print(total)
