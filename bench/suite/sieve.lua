-- The sieve of Eratosthenes over an array of flags, run several times.
local n = tonumber(arg[1]) or 1000000
local count = 0
for _ = 1, 2 do
    local flags = {}
    for i = 0, n do flags[i] = true end
    local i = 2
    while i * i <= n do
        if flags[i] then
            for j = i * i, n, i do flags[j] = false end
        end
        i = i + 1
    end
    count = 0
    for k = 2, n do if flags[k] then count = count + 1 end end
end
print(count)
