-- A hash table with integer keys and one with string keys: inserts, updates,
-- hits and misses.
local n = tonumber(arg[1]) or 600000
local numbers = {}
local names = {}
for i = 0, n - 1 do
    numbers[i * 1009 % 1000003] = i
    names["key" .. (i % 150000)] = i
end
local found = 0
local sum = 0
for i = 0, n - 1 do
    local v = numbers[i * 31 % 1000003]
    if v ~= nil then found = found + 1; sum = (sum + v) % 1000003 end
    local w = names["key" .. (i % 180000)]
    if w ~= nil then found = found + 1; sum = (sum + w) % 1000003 end
end
print(found .. " " .. sum)
