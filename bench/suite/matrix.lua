-- A matrix product of two n by n integer matrices held as arrays of rows.
local n = tonumber(arg[1]) or 180

local function makeMatrix(size, seed)
    local m = {}
    for i = 1, size do
        local row = {}
        for j = 1, size do row[j] = ((i - 1) * seed + (j - 1) * 7 + 1) % 10 end
        m[i] = row
    end
    return m
end

local function multiply(a, b, size)
    local c = {}
    for i = 1, size do
        local ai = a[i]
        local row = {}
        for j = 1, size do
            local s = 0
            for k = 1, size do s = s + ai[k] * b[k][j] end
            row[j] = s
        end
        c[i] = row
    end
    return c
end

local c = multiply(makeMatrix(n, 3), makeMatrix(n, 5), n)
local check = 0
for i = 1, n do for j = 1, n do check = (check * 7 + c[i][j]) % 1000003 end end
print(check)
