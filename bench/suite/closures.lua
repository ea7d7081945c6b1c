-- Closures: functions made inside functions, called through variables, some
-- sharing and updating the variables of the call that made them.
local n = tonumber(arg[1]) or 2000000

local function makeAdder(k)
    return function(x) return (x + k) % 1000003 end
end

local function makeCounter()
    local count = 0
    return function(by) count = count + by; return count end
end

local counter = makeCounter()
local sum = 0
for i = 0, n - 1 do
    local add = makeAdder(i % 100)
    sum = add(add(sum))
    sum = (sum + counter(i % 3)) % 1000003
end
print(sum)
