// Growing containers by appending (rounds R from argv, default 300): each round
// builds a fresh 10,000-element array with append and a 300-node linked list of
// tables; a last array takes 1M appends. Same work as append.lua.
local rounds = vargv.len() != 0 ? vargv[0].tointeger() : 300;
local total = 0;
for (local r = 0; r < rounds; r++) {
    local a = [];
    for (local i = 0; i < 10000; i++) a.append(i);
    local head = null;
    for (local i = 0; i < 300; i++) head = {value = i, next = head};
    for (local n = head; n != null; n = n.next) total += n.value;
    total += a.len();
}
local big = [];
for (local i = 0; i < 1000000; i++) big.append(i);
print("total=" + total + " big=" + big.len() + "\n");
