-- Integers wrap at 32 bits in Pelk; the modulo keeps the work comparable.
local sum = 0
for i = 0, 9999999 do sum = (sum + i) % 4294967296 end
print(sum)
