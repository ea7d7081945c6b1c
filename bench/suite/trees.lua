-- Binary trees: many short-lived trees built and walked beside one
-- long-lived tree; each node is a two-entry array, each leaf an empty one.
local n = tonumber(arg[1]) or 13

local function make(depth)
    if depth == 0 then return {} end
    return { make(depth - 1), make(depth - 1) }
end

local function check(node)
    if #node == 0 then return 1 end
    return 1 + check(node[1]) + check(node[2])
end

local total = check(make(n + 1))
local longLived = make(n)
for depth = 4, n, 2 do
    local iterations = 1 << (n - depth + 4)
    for _ = 1, iterations do total = (total + check(make(depth))) % 1000003 end
end
total = (total + check(longLived)) % 1000003
print(total)
