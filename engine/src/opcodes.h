// The instruction set. Every instruction is 8 bytes: an opcode, three 8-bit
// register operands (a, b, c; registers are frame slots, slot 0 is `this`) and
// a signed 32-bit argument (literal index, immediate, jump offset relative to
// the next instruction, or a nested function index).
#pragma once

#include <cstdint>

namespace sqe {

#define SQE_OPCODES(X)                                                                  \
  X(LOADNULLS)  /* R[a..a+b-1] = null                                          */      \
  X(LOADK)      /* R[a] = K[arg]                                               */      \
  X(LOADINT)    /* R[a] = arg                                                  */      \
  X(LOADFLOAT)  /* R[a] = float bits arg                                       */      \
  X(LOADBOOL)   /* R[a] = b != 0                                               */      \
  X(MOVE)       /* R[a] = R[b]                                                 */      \
  X(LOADROOT)   /* R[a] = root table                                           */      \
  X(LOADCALLEE) /* R[a] = running closure                                      */      \
  X(GETOUTER)   /* R[a] = outer[b]                                             */      \
  X(SETOUTER)   /* outer[a] = R[b]                                             */      \
  X(GET)        /* R[a] = R[b][R[c]]                                           */      \
  X(GETK)       /* R[a] = R[b][K[arg]]                                         */      \
  X(GETTHIS)    /* R[a] = this.K[arg], then raw root fallback                  */      \
  X(SET)        /* R[a][R[b]] = R[c]                                           */      \
  X(SETK)       /* R[a][K[arg]] = R[c]                                         */      \
  X(SETTHIS)    /* this.K[arg] = R[c], else existing raw root slot             */      \
  X(NEWSLOT)    /* R[a][R[b]] <- R[c]                                          */      \
  X(NEWMEMBER)  /* class R[a]: member R[b] = R[c]; arg: kMember* flags, attrs  */      \
                /* register in the low 8 bits                                 */      \
  X(DELETE)     /* R[a] = delete R[b][R[c]]                                    */      \
  X(ADD) X(SUB) X(MUL) X(DIV) X(MOD) /* R[a] = R[b] op R[c]                   */      \
  X(ADDI)       /* R[a] = R[b] + arg (c = 0) or R[b] - arg (c = 1)             */      \
  X(BAND) X(BOR) X(BXOR) X(SHL) X(SHR) X(USHR)                                         \
  X(NEG) X(NOT) X(BNOT) /* R[a] = op R[b]                                      */      \
  X(EQ) X(NE) X(LT) X(LE) X(GT) X(GE) X(CMP3) /* R[a] = R[b] op R[c]           */      \
  X(JMP)        /* pc += arg                                                   */      \
  X(JMPF)       /* if !R[a] pc += arg                                          */      \
  X(JMPT)       /* if R[a] pc += arg                                           */      \
  X(JCMP)       /* R[a] cmp R[b], cmp = c & 7 (< <= > >= == !=); if the result */      \
                /* equals bit 3 of c, pc += arg; bits 4-6: jump_outcomes      */      \
  X(JCMPI)      /* as JCMP with the signed 8-bit immediate b as right operand  */      \
  X(STEPJCMP)   /* R[a] += 1 (c & 16: -= 1; with c & 64 as += -1), then as    */      \
                /* JCMP on c & 15 against R[b] (c & 32: against the           */      \
                /* immediate b as in JCMPI)                                   */      \
  X(NEWTABLE)   /* R[a] = {} with capacity arg                                 */      \
  X(NEWARRAY)   /* R[a] = [] with capacity arg                                 */      \
  X(APPEND)     /* R[a].append(R[b])                                           */      \
  X(CLOSURE)    /* R[a] = closure of function arg; defaults in R[b..]         */      \
  X(CALL)       /* R[a] = R[b](this = R[b+1], args R[b+2..b+c]); c = nargs+this; */ \
                /* arg = kCallDropsResult: no R[a]                            */      \
  X(CALLL)      /* R[a] = R[b](this = R[f], args R[f+1..f+c-1]), f =          */      \
                /* call_frame(arg): a local's call; call_drops_result(arg)    */      \
  X(TAILCALL)   /* return R[b](...) as CALLL, reusing the frame; else the     */      \
                /* result goes to R[f], which the RETURN after returns        */      \
  X(PREPCALL)   /* R[a+1] = R[b]; R[a] = R[b][R[c]]                            */      \
  X(PREPCALLK)  /* R[a+1] = R[b]; R[a] = R[b][K[arg]]                          */      \
  X(PREPCALLTHIS) /* R[a+1] = this; R[a] = this.K[arg] as GETTHIS            */      \
  X(RETURN)     /* return b ? R[a] : null                                      */      \
  X(YIELD)      /* yield b ? R[a] : null; resume value lands in R[c]          */      \
  X(RESUME)     /* R[a] = resume R[b]                                          */      \
  X(FOREACH)    /* container R[a], key R[a+1], value R[a+2], state R[a+3];     */      \
                /* jumps by arg when done                                     */       \
  X(TYPEOF) X(CLONE) /* R[a] = op R[b]                                         */      \
  X(INSTANCEOF) /* R[a] = R[b] instanceof R[c]                                 */      \
  X(IN)         /* R[a] = R[b] in R[c]                                         */      \
  X(CLASS)      /* R[a] = class, base R[b] (arg & kClassHasBase), attrs R[c]  */      \
                /* (arg & kClassHasAttrs)                                     */      \
  X(THROW)      /* throw R[a]                                                  */      \
  X(PUSHTRAP)   /* catch at pc+arg, exception into R[a]                        */      \
  X(POPTRAP)    /* drop b traps                                                */      \
  X(CLOSE)      /* close captured variables in slots >= a                      */      \
  X(GETBASE)    /* R[a] = base class of the running method's class             */      \
  X(LINE)       /* debug hook line event for line arg                          */

enum OpCode : unsigned char {
#define SQE_ENUM(name) OP_##name,
  SQE_OPCODES(SQE_ENUM)
#undef SQE_ENUM
  OP_COUNT_
};

// Every register number of the 8-bit fields is a frame slot (a frame has up
// to 256), so optional operands are flagged in the argument instead.
constexpr int kCallDropsResult = 1;
// The argument of CALLL and TAILCALL: the register of the frame's first slot
// (`this`) and whether the result is dropped. The callee is a register of its
// own, so a call of a local needs no copy of it.
constexpr int32_t call_arg(int frame, bool drops_result) { return frame << 1 | (drops_result ? 1 : 0); }
constexpr uint32_t call_frame(int32_t arg) { return static_cast<uint32_t>(arg) >> 1; }
constexpr bool call_drops_result(int32_t arg) { return (arg & 1) != 0; }
constexpr int kClassHasBase = 1;
constexpr int kClassHasAttrs = 2;
constexpr int kMemberStatic = 256;
constexpr int kMemberHasAttrs = 512;

// For the comparison c & 15 of JCMP and JCMPI (kind in bits 0-2, the result
// that jumps in bit 3): the outcomes of two numbers that jump, as bits
// (1 less, 2 equal, 4 greater). The instructions carry them in bits 4-6 of c,
// so that an integer compare-and-jump tests one bit.
constexpr unsigned jump_outcomes(unsigned cmp) {
  constexpr unsigned kTrue[8] = {1, 3, 4, 6, 2, 5, 5, 5};  // < <= > >= == != (and != for 6, 7)
  const unsigned t = kTrue[cmp & 7];
  return (cmp & 8) ? t : t ^ 7u;
}
constexpr int compare_operand(int kind, bool jump_when) {
  const unsigned cmp = static_cast<unsigned>(kind) | (jump_when ? 8u : 0u);
  return static_cast<int>(cmp | jump_outcomes(cmp) << 4);
}

}  // namespace sqe
