-- Growing containers by appending (rounds R from arg, default 300): each round
-- builds a fresh 10,000-element array with append and a 300-node linked list of
-- tables; a last array takes 1M appends. Same work as append.nut.
local rounds = tonumber(arg[1] or 300)
local total = 0
for r = 1, rounds do
  local a = {}
  for i = 0, 9999 do a[#a + 1] = i end
  local head = nil
  for i = 0, 299 do head = {value = i, next = head} end
  local n = head
  while n ~= nil do total = total + n.value; n = n.next end
  total = total + #a
end
local big = {}
for i = 0, 999999 do big[#big + 1] = i end
print("total=" .. total .. " big=" .. #big)
