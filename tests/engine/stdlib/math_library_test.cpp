// The math library through scripts.
#include <iterator>
#include <string>

#include "stdlib_vm.h"

namespace sqe::stdlib::testing {
namespace {

TEST(MathLibrary, ScriptCases) {
  const ScriptCase cases[] = {
      {"print(sqrt(16) + \" \" + typeof sqrt(16) + \" \" + floor(-2.5) + \" \" + typeof ceil(1) + \" \" + fabs(-3))",
       "4 float -3 float 3"},
      {"print(sin(0) + \" \" + cos(0) + \" \" + tan(0) + \" \" + asin(1) + \" \" + acos(1) + \" \" + atan(1))",
       "0 1 0 1.5708 0 0.785398"},
      {"print(exp(0) + \" \" + log(1) + \" \" + log10(1000) + \" \" + atan2(1, 1) + \" \" + pow(2, 10))",
       "1 0 3 0.785398 1024"},
      // 32-bit single precision: the float keeps 24 bits
      {"print(pow(2, 24) + 1 == pow(2, 24))", "true"},
      {"print(abs(-5) + \" \" + abs(-2147483647 - 1) + \" \" + abs(-2.9) + \" \" + typeof abs(1.5))",
       "5 -2147483648 2 integer"},
      {"print(typeof PI + \" \" + (PI > 3.14159 && PI < 3.1416) + \" \" + RAND_MAX)", "float true 2147483647"},
      {"srand(42); local a = [rand(), rand()]; srand(42); print((a[0] == rand() && a[1] == rand()) + \"\")",
       "true"},
      {"local ok = true; for (local i = 0; i < 50; i++) { local r = rand(); ok = ok && r >= 0 && r <= RAND_MAX }"
       "print(ok)",
       "true"},
      {"sqrt(\"4\")", "error: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {"pow(1)", "error: wrong number of parameters"},
      {"sin()", "error: wrong number of parameters"},
  };
  StdlibVm vm;
  expect_cases(vm, cases, std::size(cases));
}

TEST(MathLibrary, EachVmHasItsOwnRandomSequence) {
  StdlibVm first;
  StdlibVm second;
  first.run("srand(9)");
  const std::string expected = first.run("print(rand())");
  second.run("srand(9)");
  first.run("rand(); rand()");  // draws on the first VM do not disturb the second
  EXPECT_EQ(second.run("print(rand())"), expected);
}

}  // namespace
}  // namespace sqe::stdlib::testing
