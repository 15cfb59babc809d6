local a = 2, t = { x = 1 }, n = 0;
local k = function() { n++; return "x"; };
try { local r = (a == t[k()] = 5); } catch (e) {}
try { local r = (a || t[t[k()]] = 5); } catch (e) {}
try { local r = (-t[k()] = 5) + (typeof t[n] = 1); } catch (e) {}
if (a == 2 && t[k()] = 0) n++;
local r = (x instanceof C || a = 3);
return n;
