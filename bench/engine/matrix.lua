-- Two 30 x 30 integer matrices (tables of tables) multiplied N times (N from
-- arg, default 300) in a triple loop: indexing, integer arithmetic, counted loops.
local n = 30
local reps = tonumber(arg[1] or 300)
local function make(seed)
  local m = {}
  for i = 0, n - 1 do
    local row = {}
    for j = 0, n - 1 do row[j + 1] = (i * seed + j) % 17 - 8 end
    m[i + 1] = row
  end
  return m
end
local a, b, c = make(3), make(5), make(0)
local sum = 0
for r = 0, reps - 1 do
  for i = 1, n do
    for j = 1, n do
      local s = 0
      for k = 1, n do s = s + a[i][k] * b[k][j] end
      c[i][j] = s
    end
  end
  sum = sum + c[r % n + 1][(r * 7) % n + 1]
end
print("sum=" .. sum)
