// Building strings by repeated concatenation (rounds R from argv, default 5000):
// each round builds one line of 100 numbers and commas. Same work as concat.lua.
local rounds = vargv.len() != 0 ? vargv[0].tointeger() : 5000;
local total = 0;
for (local r = 0; r < rounds; r++) {
    local s = "";
    for (local i = 0; i < 100; i++) {
        s += r + i;
        s += ",";
    }
    total += s.len();
}
print("total=" + total + "\n");
