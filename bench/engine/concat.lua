-- Building strings by repeated concatenation (rounds R from arg, default 5000):
-- each round builds one line of 100 numbers and commas. Same work as concat.nut.
local rounds = tonumber(arg[1] or 5000)
local total = 0
for r = 0, rounds - 1 do
  local s = ""
  for i = 0, 99 do
    s = s .. (r + i)
    s = s .. ","
  end
  total = total + #s
end
print("total=" .. total)
