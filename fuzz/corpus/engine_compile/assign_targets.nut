local a = 2, b = 1, t = { x = 1 };
local o = 3;
function f() { return (a == 2 || o = 9) + (!a = 6) + (typeof a = 8); }
local r = (a == 2 || a = 9), s = (a + b = 5);
try { r = (a > 1 || t[0] = 5); } catch (e) { r = e; }
try { r = (a || ::g = 5); } catch (e) { r = e; }
local u = { p = 1,
  q = a + 1,
  w = b };
class C { x = 1
  y = 2 }
return f();
