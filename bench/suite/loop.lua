-- Integer loops: a counting loop with a multiply, an add, a remainder and a
-- bit operation per step, nested in an outer loop.
local n = tonumber(arg[1]) or 10000
local sum = 0
for i = 0, n - 1 do
    for j = 0, 999 do
        sum = (sum * 31 + (i ~ j)) % 1000003
    end
end
print(sum)
