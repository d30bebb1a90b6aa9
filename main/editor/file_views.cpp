// Class files, archives and dumps.
#include "main/editor/file_views.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/editor/document.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace Pylonar::Editor {

using Base::Lang;
namespace fs = std::filesystem;

namespace {

std::string Lower(std::string_view s) { return Sys::AsciiLower(std::string(s)); }

// Only the part behind the last slash or backslash is searched, so a dot in a folder name does not
// count: "conf.d/README" gives an empty string and "x/B.TAR.GZ" gives "gz". A name without a dot
// and one ending in a dot both give an empty string.
std::string ExtensionOf(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string() : Lower(base.substr(dot + 1));
}

// Reads a class file big-endian; every read is checked against the bytes left.
class Reader {
 public:
  // Only a view is kept, so the bytes must outlive the reader and every view that Bytes returns.
  explicit Reader(std::string_view b) : b_(b) {}
  size_t Pos() const { return pos_; }
  size_t Left() const { return b_.size() - pos_; }
  // Compares with what is left instead of adding n to the position, so a huge length from the file
  // cannot wrap around. The subtraction in Left cannot wrap either, since reads and Seek keep pos_
  // at or below the size.
  void Need(size_t n) const {
    if (n > Left()) throw std::runtime_error(Lang::Format("truncated at byte {0}", {static_cast<uint64_t>(pos_)}));
  }
  uint8_t U1() {
    Need(1);
    return static_cast<uint8_t>(b_[pos_++]);
  }
  uint16_t U2() {
    // The high half is read in its own statement because C++ does not fix the order in which the
    // two operands of | are evaluated. CA then FE gives 0xCAFE; U4 and U8 follow the same pattern.
    const uint16_t hi = U1();
    return static_cast<uint16_t>(hi << 8 | U1());
  }
  uint32_t U4() {
    const uint32_t hi = U2();
    return hi << 16 | U2();
  }
  uint64_t U8() {
    const uint64_t hi = U4();
    return hi << 32 | U4();
  }
  std::string_view Bytes(size_t n) {
    Need(n);
    std::string_view v = b_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  void Skip(size_t n) { Bytes(n); }
  void Seek(size_t at) {
    // A position equal to the size is allowed, as an attribute may end exactly at the last byte.
    if (at > b_.size()) throw std::runtime_error("seek past the end");
    pos_ = at;
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

// One constant pool entry of any kind. Text holds strings and already formatted float and double
// values, Number holds int and long, First and Second hold the operands of entries that refer to
// others. Tag 0 marks slots without an entry of their own: index 0 and the second slot of a long
// or double.
struct Cp {
  uint8_t Tag = 0;
  std::string Text;
  uint32_t First = 0, Second = 0;
  int64_t Number = 0;
};

// Nine and seventeen significant digits are enough to read a float or double back to the same
// value. A whole number gets ".0", so 1 becomes "1.0f" as a float; the letters in the search set
// leave forms such as "1e+20", "inf" and "nan" alone.
std::string Num(double v, bool single) {
  char buf[64];
  std::snprintf(buf, sizeof buf, single ? "%.9g" : "%.17g", v);
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s + (single ? "f" : "");
}

// The position in the table is the opcode, so "bipush" must stay at 16 and "jsr_w" at 201. Adding
// or dropping a name in the middle would mislabel all later ones and disagree with the numbers
// Listing tests.
const char* const Ops[] = {
    "nop", "aconst_null", "iconst_m1", "iconst_0", "iconst_1", "iconst_2", "iconst_3", "iconst_4", "iconst_5",
    "lconst_0", "lconst_1", "fconst_0", "fconst_1", "fconst_2", "dconst_0", "dconst_1", "bipush", "sipush", "ldc",
    "ldc_w", "ldc2_w", "iload", "lload", "fload", "dload", "aload", "iload_0", "iload_1", "iload_2", "iload_3",
    "lload_0", "lload_1", "lload_2", "lload_3", "fload_0", "fload_1", "fload_2", "fload_3", "dload_0", "dload_1",
    "dload_2", "dload_3", "aload_0", "aload_1", "aload_2", "aload_3", "iaload", "laload", "faload", "daload",
    "aaload", "baload", "caload", "saload", "istore", "lstore", "fstore", "dstore", "astore", "istore_0",
    "istore_1", "istore_2", "istore_3", "lstore_0", "lstore_1", "lstore_2", "lstore_3", "fstore_0", "fstore_1",
    "fstore_2", "fstore_3", "dstore_0", "dstore_1", "dstore_2", "dstore_3", "astore_0", "astore_1", "astore_2",
    "astore_3", "iastore", "lastore", "fastore", "dastore", "aastore", "bastore", "castore", "sastore", "pop",
    "pop2", "dup", "dup_x1", "dup_x2", "dup2", "dup2_x1", "dup2_x2", "swap", "iadd", "ladd", "fadd", "dadd",
    "isub", "lsub", "fsub", "dsub", "imul", "lmul", "fmul", "dmul", "idiv", "ldiv", "fdiv", "ddiv", "irem",
    "lrem", "frem", "drem", "ineg", "lneg", "fneg", "dneg", "ishl", "lshl", "ishr", "lshr", "iushr", "lushr",
    "iand", "land", "ior", "lor", "ixor", "lxor", "iinc", "i2l", "i2f", "i2d", "l2i", "l2f", "l2d", "f2i", "f2l",
    "f2d", "d2i", "d2l", "d2f", "i2b", "i2c", "i2s", "lcmp", "fcmpl", "fcmpg", "dcmpl", "dcmpg", "ifeq", "ifne",
    "iflt", "ifge", "ifgt", "ifle", "if_icmpeq", "if_icmpne", "if_icmplt", "if_icmpge", "if_icmpgt", "if_icmple",
    "if_acmpeq", "if_acmpne", "goto", "jsr", "ret", "tableswitch", "lookupswitch", "ireturn", "lreturn",
    "freturn", "dreturn", "areturn", "return", "getstatic", "putstatic", "getfield", "putfield",
    "invokevirtual", "invokespecial", "invokestatic", "invokeinterface", "invokedynamic", "new", "newarray",
    "anewarray", "arraylength", "athrow", "checkcast", "instanceof", "monitorenter", "monitorexit", "wide",
    "multianewarray", "ifnull", "ifnonnull", "goto_w", "jsr_w"};
constexpr int OpCount = static_cast<int>(sizeof Ops / sizeof Ops[0]);

std::string OpName(int op) { return op < OpCount ? Ops[op] : "op_" + std::to_string(op); }

// Turns class bytes into a readable outline in one forward pass. The constant pool has to be read
// first, because names, types and values after it are only indexes into it. Structural damage
// throws and is caught in FileViews::Outline, while a bad pool index is merely printed as "#n" so
// the rest stays readable. The text is put together at the end, since the source name shown on top
// is stored last.
class ClassOutline {
 public:
  explicit ClassOutline(std::string_view bytes) : bytes_(bytes), r_(bytes) {}

  std::string Run() {
    r_.Skip(4);
    const uint16_t minor = r_.U2(), major = r_.U2();
    const uint16_t count = r_.U2();
    // The stored count is one more than the highest index, and index 0 is not used: a count of 17
    // means entries 1 to 16. A count of 0 still gets one slot.
    pool_.assign(count == 0 ? 1 : count, Cp{});
    // The index is wider than the 16-bit count on purpose. With a count of 65535 and a long at
    // 65534, the two increments reach 65536, which a 16-bit index would wrap to 0 and start over.
    for (uint32_t i = 1; i < count; ++i) {
      Cp& e = pool_[i];
      e.Tag = r_.U1();
      switch (e.Tag) {
        case 1: {
          const uint16_t n = r_.U2();
          e.Text = std::string(r_.Bytes(n));
          break;
        }
        // The cast to a signed 32-bit value comes before widening, so FFFFFFFF is shown as -1 and
        // not as 4294967295.
        case 3: e.Number = static_cast<int32_t>(r_.U4()); break;
        case 4: {
          const uint32_t u = r_.U4();
          float f;
          // Copies the bit pattern rather than converting the number: 3F800000 becomes 1.0. U4 has
          // already put the bytes in order, so the host's byte order does not matter.
          std::memcpy(&f, &u, 4);
          e.Text = Num(f, true);
          break;
        }
        // A long or double takes up two indexes. A long at 5 is followed by the entry at 7;
        // without the extra step every later reference would point to the wrong entry.
        case 5: e.Number = static_cast<int64_t>(r_.U8()); ++i; break;
        case 6: {
          const uint64_t u = r_.U8();
          double d;
          std::memcpy(&d, &u, 8);
          e.Text = Num(d, false);
          ++i;
          break;
        }
        case 7: case 8: case 16: case 19: case 20: e.First = r_.U2(); break;
        case 9: case 10: case 11: case 12: case 17: case 18:
          e.First = r_.U2();
          e.Second = r_.U2();
          break;
        // A method handle is the odd one out: its first operand is a single byte for the kind of
        // reference, not a pool index.
        case 15:
          e.First = r_.U1();
          e.Second = r_.U2();
          break;
        default:
          // The length of an entry follows from its tag, so after an unknown tag there is no way
          // to find the next entry.
          throw std::runtime_error(Lang::Format("unknown constant tag {0} at index {1}", {static_cast<int64_t>(e.Tag), static_cast<int64_t>(i)}));
      }
    }
    // Initializers in one declaration run from left to right, so the reads follow the order in the
    // file. The same holds for the other declarations with several reads.
    const uint16_t access = r_.U2(), thisClass = r_.U2(), superClass = r_.U2();
    std::vector<std::string> interfaces;
    for (uint16_t n = Count(2); n > 0; --n) interfaces.push_back(ClassAt(r_.U2()));
    const std::string className = ClassAt(thisClass);
    // The name behind the last dot, used for constructors: "java.util.ArrayList" gives
    // "ArrayList".
    const std::string simple = className.substr(className.rfind('.') == std::string::npos ? 0 : className.rfind('.') + 1);

    std::string fields;
    // The smallest field is 8 bytes: flags, name, descriptor and attribute count, 2 each. Methods
    // have the same layout; an attribute needs at least 6, for its name and length.
    for (uint16_t n = Count(8); n > 0; --n) {
      const uint16_t flags = r_.U2(), name = r_.U2(), desc = r_.U2();
      std::string value;
      for (uint16_t a = Count(6); a > 0; --a) {
        const std::string attr = Utf8At(r_.U2());
        const uint32_t len = r_.U4();
        r_.Need(len);
        // The end is fixed before the content is read. Seeking to it afterwards skips unknown
        // attributes and whatever a known one leaves unread, so the next item starts at the right
        // byte.
        const size_t end = r_.Pos() + len;
        if (attr == "ConstantValue" && len >= 2) value = ConstText(r_.U2());
        r_.Seek(end);
      }
      size_t next = 0;
      fields += "    " + FileViews::Modifiers(flags, false) + FileViews::TypeName(Utf8At(desc), 0, next) + " " +
                Utf8At(name) + (value.empty() ? "" : " = " + value) + ";\n";
    }

    std::string methods;
    for (uint16_t n = Count(8); n > 0; --n) {
      const uint16_t flags = r_.U2();
      const std::string name = Utf8At(r_.U2());
      const std::string desc = Utf8At(r_.U2());
      std::vector<std::string> throws;
      std::string body;
      for (uint16_t a = Count(6); a > 0; --a) {
        const std::string attr = Utf8At(r_.U2());
        const uint32_t len = r_.U4();
        r_.Need(len);
        const size_t end = r_.Pos() + len;
        if (attr == "Exceptions") {
          for (uint16_t k = Count(2); k > 0; --k) throws.push_back(ClassAt(r_.U2()));
        } else if (attr == "Code") {
          const uint16_t stack = r_.U2(), locals = r_.U2();
          const uint32_t codeLen = r_.U4();
          // Has to come before Listing, which takes a substring; substr would quietly shorten a
          // length that runs past the end.
          r_.Need(codeLen);
          body += Lang::Format("        // stack {0}, locals {1}\n", {static_cast<int>(stack), static_cast<int>(locals)});
          const size_t codeStart = r_.Pos();
          Listing(codeStart, codeLen, body);
          // Listing works with its own reader, so r_ is still at the first instruction and must be
          // moved to the handler table.
          r_.Seek(codeStart + codeLen);
          const uint16_t handlers = Count(8);
          if (handlers > 0) body += "        // exceptions: start end handler type\n";
          for (uint16_t h = handlers; h > 0; --h) {
            const uint16_t s = r_.U2(), e = r_.U2(), hd = r_.U2(), type = r_.U2();
            char line[64];
            std::snprintf(line, sizeof line, "        //   %u %u %5u ", s, e, hd);
            // Type 0 means the handler catches everything, as a finally block does.
            body += line + (type == 0 ? std::string("any") : ClassAt(type)) + "\n";
          }
        }
        r_.Seek(end);
      }
      // The static initializer has no name in source form and prints as "static {". Its flags are
      // left out so that the word does not appear twice.
      std::string head = "    " + (name == "<clinit>" ? std::string() : FileViews::Modifiers(flags, true));
      const auto [params, ret] = FileViews::MethodSig(desc);
      // A constructor is stored under the name <init> with a void result; it is shown with the
      // simple class name and no return type.
      if (name == "<init>") head += simple + "(" + params + ")";
      else if (name == "<clinit>") head += "static";
      else head += ret + " " + name + "(" + params + ")";
      if (!throws.empty()) head += " throws " + Join(throws);
      methods += head + " {\n" + body + "    }\n";
    }

    std::string source;
    for (uint16_t a = Count(6); a > 0; --a) {
      const std::string attr = Utf8At(r_.U2());
      const uint32_t len = r_.U4();
      r_.Need(len);
      const size_t end = r_.Pos() + len;
      if (attr == "SourceFile" && len >= 2) source = Utf8At(r_.U2());
      r_.Seek(end);
    }

    std::string release;
    // From 49 on, the release is the major version minus 44: 49 is Java 5 and 52 is Java 8. Older
    // ones do not follow the rule and are listed one by one.
    if (major >= 49) release = "Java " + std::to_string(major - 44);
    else if (major == 48) release = "Java 1.4";
    else if (major == 47) release = "Java 1.3";
    else if (major == 46) release = "Java 1.2";
    else release = "Java 1.0/1.1";
    std::string out;
    if (!source.empty()) out += "// " + source + "\n";
    out += Lang::Format("// class file {0}.{1} ({2})\n", {static_cast<int>(major), static_cast<int>(minor), release});
    out += "// " + Lang::Tr("디컴파일러 없이 만든 클래스 개요입니다") + "\n\n";
    std::string decl;
    if (access & 0x0001) decl += "public ";
    if (access & 0x0010) decl += "final ";
    const bool isInterface = access & 0x0200;
    // Interfaces carry the abstract bit as well, where the word would be redundant.
    if ((access & 0x0400) && !isInterface) decl += "abstract ";
    // The order of the tests matters: an annotation type also has the interface bit set and must
    // be recognised first.
    decl += (access & 0x2000) ? "@interface " : isInterface ? "interface " : (access & 0x4000) ? "enum " : "class ";
    decl += className;
    // Index 0 stands for no superclass, which is the case for java.lang.Object itself. An
    // interface names Object as its superclass, so it gets no extends here and the line below can
    // use the word for its parent interfaces.
    if (superClass != 0 && ClassAt(superClass) != "java.lang.Object") decl += " extends " + ClassAt(superClass);
    if (!interfaces.empty()) decl += (isInterface ? " extends " : " implements ") + Join(interfaces);
    out += decl + " {\n" + fields + (fields.empty() ? "" : "\n") + methods + "}\n";
    return out;
  }

 private:
  // A count of items each at least `minBytes` long cannot exceed what is left.
  uint16_t Count(size_t minBytes) {
    const uint16_t n = r_.U2();
    // Catches a damaged count before the loop starts building text: 1000 fields need at least 8000
    // bytes. The product is at most 65535 times 8 and cannot overflow.
    if (static_cast<size_t>(n) * minBytes > r_.Left()) throw std::runtime_error("count larger than the data");
    return n;
  }
  static std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  }
  // Checks range and tag together, so a reference to the wrong kind of entry is treated like one
  // outside the pool. The pointer stays valid because pool_ is not resized once Run has started to
  // fill it.
  const Cp* At(uint32_t i, uint8_t tag) const {
    return i >= 1 && i < pool_.size() && pool_[i].Tag == tag ? &pool_[i] : nullptr;
  }
  static std::string Ref(uint32_t i) { return "#" + std::to_string(i); }
  std::string Utf8At(uint32_t i) const {
    const Cp* e = At(i, 1);
    return e ? e->Text : Ref(i);
  }
  // Follows two steps, from the class entry to its name, and turns "java/io/File" into
  // "java.io.File". If either step fails, the index itself is returned.
  std::string ClassAt(uint32_t i) const {
    const Cp* e = At(i, 7);
    if (!e || !At(e->First, 1)) return Ref(i);
    std::string s = Utf8At(e->First);
    std::replace(s.begin(), s.end(), '/', '.');
    return s;
  }
  // Renders an entry for the remarks in the listing and for field values. The depth limit ends
  // chains in a damaged file that lead back to themselves, such as a handle whose target is its
  // own index; past the limit "#n" is printed.
  std::string ConstText(uint32_t i, int depth = 0) const {
    if (i < 1 || i >= pool_.size() || depth > 4) return Ref(i);
    const Cp& e = pool_[i];
    switch (e.Tag) {
      case 1: case 4: case 6: return e.Text;
      case 3: return std::to_string(e.Number);
      case 5: return std::to_string(e.Number) + "L";
      case 7: return ClassAt(i);
      case 8: {
        std::string s;
        for (char c : Utf8At(e.First)) {
          // Escaping keeps the literal readable and stops a newline in it from breaking the //
          // remark it is printed in.
          if (c == '\\') s += "\\\\";
          else if (c == '"') s += "\\\"";
          else if (c == '\n') s += "\\n";
          else s += c;
        }
        return "\"" + s + "\"";
      }
      // Gives owner, name and descriptor, for example
      // "java.io.PrintStream.println:(Ljava/lang/String;)V". The last part comes from the
      // name-and-type entry, tag 12.
      case 9: case 10: case 11: return ClassAt(e.First) + "." + ConstText(e.Second, depth + 1);
      case 12: return Utf8At(e.First) + ":" + Utf8At(e.Second);
      case 15: return "handle " + ConstText(e.Second, depth + 1);
      case 16: return "type " + Utf8At(e.First);
      // First counts into the bootstrap method table here, not into the pool, so it is shown as a
      // bare number and not looked up.
      case 17: case 18: return Ref(e.First) + ":" + ConstText(e.Second, depth + 1);
      case 19: case 20: return Utf8At(e.First);
      default: return Ref(i);
    }
  }

  // Decodes the instructions of one method. The reader covers only this slice, so positions start
  // at 0 as branch targets and switch padding require, and an operand cut off at the end throws
  // instead of taking bytes from the handler table. Each case must consume exactly the operands of
  // its opcode, or everything after it is decoded out of step.
  void Listing(size_t start, uint32_t length, std::string& out) {
    Reader c(bytes_.substr(start, length));
    char line[48];
    while (c.Left() > 0) {
      const size_t at = c.Pos();
      const int op = c.U1();
      std::snprintf(line, sizeof line, "        %4zu: ", at);
      out += line + OpName(op);
      // Offsets count from the opcode, not from the operand, which is why the position was saved
      // before reading. A goto at 10 with FFFB, that is -5, is shown as 5.
      auto branch16 = [&] { return static_cast<int64_t>(at) + static_cast<int16_t>(c.U2()); };
      auto branch32 = [&] { return static_cast<int64_t>(at) + static_cast<int32_t>(c.U4()); };
      // Switch operands start at a multiple of four from the start of the code. With the opcode at
      // 5 the reader is at 6, and two bytes are skipped to reach 8.
      auto pad = [&] { while (c.Pos() % 4 != 0) c.U1(); };
      if (op == 16) {
        out += " " + std::to_string(static_cast<int8_t>(c.U1()));
      } else if (op == 17) {
        out += " " + std::to_string(static_cast<int16_t>(c.U2()));
      } else if (op == 18) {
        const uint8_t i = c.U1();
        out += " #" + std::to_string(i) + "  // " + ConstText(i);
      } else if (op == 19 || op == 20 || (op >= 178 && op <= 184) || op == 187 || op == 189 || op == 192 || op == 193) {
        const uint16_t i = c.U2();
        out += " #" + std::to_string(i) + "  // " + ConstText(i);
      } else if ((op >= 21 && op <= 25) || (op >= 54 && op <= 58) || op == 169) {
        out += " " + std::to_string(c.U1());
      } else if (op == 132) {
        const uint8_t local = c.U1();
        out += " " + std::to_string(local) + ", " + std::to_string(static_cast<int8_t>(c.U1()));
      } else if ((op >= 153 && op <= 168) || op == 198 || op == 199) {
        out += " " + std::to_string(branch16());
      } else if (op == 170) {
        pad();
        const int64_t def = branch32();
        const int32_t low = static_cast<int32_t>(c.U4()), high = static_cast<int32_t>(c.U4());
        // Computed in 64 bits because high - low can exceed 32. Low 1 and high 3 give 3 targets of
        // 4 bytes; the check below stops a huge range before any line is written.
        const int64_t n = static_cast<int64_t>(high) - low + 1;
        if (n < 0 || static_cast<uint64_t>(n) * 4 > c.Left()) throw std::runtime_error("tableswitch range larger than the code");
        out += "\n";
        for (int64_t k = 0; k < n; ++k) out += "            " + std::to_string(low + k) + ": " + std::to_string(branch32()) + "\n";
        out += "            default: " + std::to_string(def);
      } else if (op == 171) {
        pad();
        const int64_t def = branch32();
        const uint32_t pairs = c.U4();
        // Each pair is a match value and an offset, 4 bytes apiece.
        if (static_cast<uint64_t>(pairs) * 8 > c.Left()) throw std::runtime_error("lookupswitch pairs larger than the code");
        out += "\n";
        for (uint32_t k = 0; k < pairs; ++k) {
          const int32_t match = static_cast<int32_t>(c.U4());
          out += "            " + std::to_string(match) + ": " + std::to_string(branch32()) + "\n";
        }
        out += "            default: " + std::to_string(def);
      } else if (op == 185) {
        const uint16_t i = c.U2();
        const uint8_t n = c.U1();
        // A fourth operand byte without meaning follows the argument count; it still has to be
        // consumed. invokedynamic below likewise has two such bytes.
        c.U1();
        out += " #" + std::to_string(i) + ", " + std::to_string(n) + "  // " + ConstText(i);
      } else if (op == 186) {
        const uint16_t i = c.U2();
        c.U2();
        out += " #" + std::to_string(i) + "  // " + ConstText(i);
      } else if (op == 188) {
        static const char* const types[] = {"boolean", "char", "float", "double", "byte", "short", "int", "long"};
        const uint8_t t = c.U1();
        // The type codes start at 4, so 10 picks entry 6, "int". Codes outside 4 to 11 are printed
        // as numbers.
        out += " " + (t >= 4 && t <= 11 ? std::string(types[t - 4]) : "type_" + std::to_string(t));
      } else if (op == 196) {
        // The prefix widens the local variable index of the next opcode to two bytes, and for iinc
        // the constant too, so the pair is read as one instruction.
        const uint8_t wide = c.U1();
        const uint16_t i = c.U2();
        out += " " + OpName(wide) + " " + std::to_string(i);
        if (wide == 132) out += ", " + std::to_string(static_cast<int16_t>(c.U2()));
      } else if (op == 197) {
        const uint16_t i = c.U2();
        const uint8_t dims = c.U1();
        out += " #" + std::to_string(i) + ", " + std::to_string(dims) + "  // " + ConstText(i);
      } else if (op == 200 || op == 201) {
        out += " " + std::to_string(branch32());
      }
      out += "\n";
    }
  }

  // Kept beside the reader because Listing cuts its slice out of the same bytes by absolute
  // position. It is a view, so the caller's bytes must outlive the object.
  std::string_view bytes_;
  Reader r_;
  std::vector<Cp> pool_;
};

}  // namespace

const std::set<std::string>& FileViews::ArchiveKinds() {
  // Entries must be lower case, as ExtensionOf lowers the name before the lookup. The set is built
  // on the first call and shared afterwards.
  static const std::set<std::string> kinds = {"zip", "jar", "war", "ear", "apk", "aar", "xpi", "nupkg", "epub", "docx", "xlsx"};
  return kinds;
}

const std::set<std::string>& FileViews::SystemKinds() {
  // No entry here is also in ArchiveKinds, so an extension belongs to at most one of the two sets.
  static const std::set<std::string> kinds = {
      "pdf",  "png",  "jpg",  "jpeg", "gif",  "bmp",  "webp", "ico",  "tif",  "tiff", "heic", "svg",
      "mp3",  "wav",  "flac", "ogg",  "m4a",  "aac",  "mp4",  "mkv",  "avi",  "mov",  "webm", "wmv",
      "doc",  "xls",  "ppt",  "pptx", "odt",  "ods",  "odp",  "rtf",  "7z",   "rar",  "gz",   "tgz",
      "bz2",  "xz",   "tar",  "iso",  "dmg",  "exe",  "msi",  "deb",  "rpm",  "ttf"};
  return kinds;
}

bool FileViews::IsArchiveName(std::string_view name) { return ArchiveKinds().count(ExtensionOf(name)) > 0; }


// The qualifier picks the free function of the namespace; without it the method would call itself.
std::string FileViews::HexDump(std::string_view bytes, size_t limit) { return Editor::HexDump(bytes, limit); }

std::string FileViews::ClassFileName(const std::string& entryName) {
  std::string name = entryName;
  std::replace(name.begin(), name.end(), '\\', '/');
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") name = "Class";
  if (name.size() < 6 || !Sys::AsciiIEquals(name.substr(name.size() - 6), ".class")) name += ".class";
  return name;
}

// Collects candidates in order of preference and returns the first that is a regular, executable
// file: JAVA_HOME, the PATH folders in their order, the default-java folder, then the other
// folders under /usr/lib/jvm.
std::optional<std::string> FileViews::FindTool() {
  std::vector<fs::path> candidates;
  if (const char* home = std::getenv("JAVA_HOME"); home && *home) candidates.push_back(fs::path(home) / "bin" / "java");
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    size_t at = 0;
    // Each round moves past the next colon. The last piece sets at to size + 1, which ends the
    // loop; empty pieces from doubled or trailing colons add no candidate.
    while (at <= list.size()) {
      size_t end = list.find(':', at);
      if (end == std::string::npos) end = list.size();
      std::string dir = list.substr(at, end - at);
      if (!dir.empty() && dir.front() == '"') dir.erase(0, 1);
      if (!dir.empty() && dir.back() == '"') dir.pop_back();
      if (!dir.empty()) candidates.push_back(fs::path(dir) / "java");
      at = end + 1;
    }
  }
  candidates.push_back("/usr/lib/jvm/default-java/bin/java");
  std::error_code ec;
  std::vector<std::string> vendors;
  // If the folder does not exist, ec is set and the loop body does not run, so the search simply
  // goes on with the candidates found so far.
  for (fs::directory_iterator it("/usr/lib/jvm", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) vendors.push_back(it->path().string());
  // Sorting through reverse iterators puts the names in descending text order, so the result does
  // not depend on the order in which the folder is listed.
  std::sort(vendors.rbegin(), vendors.rend());
  for (const auto& v : vendors) candidates.push_back(fs::path(v) / "bin" / "java");
  for (const auto& c : candidates)
    if (fs::is_regular_file(c, ec) && ::access(c.c_str(), X_OK) == 0) return c.string();
  return std::nullopt;
}

std::string FileViews::HelperPath() {
  // A decompiler shipped beside the program wins over the system's package.
  std::error_code ec;
  // If the link cannot be read, ec is set and the path is of no use; the test below checks ec
  // first and falls through to the system location.
  const fs::path own = fs::read_symlink("/proc/self/exe", ec).parent_path() / "tools" / "procyon-decompiler.jar";
  if (!ec && fs::is_regular_file(own, ec)) return own.string();
  return "/usr/share/java/procyon-decompiler.jar";
}

// Returns the source with error empty, or nothing with error filled. Bytes go into a fresh work
// folder, the Java tool runs on them, and the first .java file it leaves is read back. Exceptions
// inside the try block are turned into the error text, and the work folder is removed after
// success and failure alike.
std::optional<std::string> FileViews::Decompile(std::string_view classBytes, const std::string& entryName,
                                                std::string& error, int64_t timeoutMs) {
  error.clear();
  const std::optional<std::string> java = FindTool();
  if (!java) {
    error = Lang::Tr("Java 런타임을 찾지 못했습니다");
    return std::nullopt;
  }
  const std::string helper = HelperPath();
  std::error_code ec;
  if (!fs::is_regular_file(helper, ec)) {
    error = Lang::Tr("디컴파일러 파일이 없습니다");
    return std::nullopt;
  }
  fs::path work;
  std::optional<std::string> result;
  try {
    // A private folder: mkdtemp makes it 0700 with a name nobody can guess beforehand.
    const fs::path base = fs::temp_directory_path() / "pylonar-decompile";
    fs::create_directories(base);
    // mkdtemp replaces the X characters in place, so it needs a writable string and not a
    // constant.
    std::string pattern = (base / "class-XXXXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error(std::strerror(errno));
    // Set only once the folder exists, so the cleanup at the end removes nothing when creation
    // failed.
    work = pattern;
    const fs::path out = work / "out";
    fs::create_directory(out);
    const fs::path file = work / ClassFileName(entryName);
    {
      // The inner block closes the stream, and thereby flushes it, before the other process opens
      // the file.
      std::ofstream f(file, std::ios::binary);
      f.write(classBytes.data(), static_cast<std::streamsize>(classBytes.size()));
      if (!f) throw std::runtime_error("cannot write the class file");
    }
    Sys::ProcessOptions o;
    o.timeoutMs = timeoutMs;
    o.workDir = work.string();
    o.maxOutput = 1 << 20;
    const Sys::ProcessResult p = Sys::RunProcess({*java, "-jar", helper, "-o", out.string(), file.string()}, o);
    if (!p.started) throw std::runtime_error(p.error);
    // A run that was stopped gives no result even if a source file is already there, since it may
    // be incomplete.
    if (p.timedOut) {
      error = Lang::Tr("디컴파일러가 제때 끝나지 않아 멈췄습니다");
    } else {
      fs::path found;
      // The tool may place its output in subfolders, so the whole tree is searched. A .java file
      // being there is what decides between success and the error text below.
      for (fs::recursive_directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".java") {
          found = it->path();
          break;
        }
      if (!found.empty()) {
        std::ifstream f(found, std::ios::binary);
        result = std::string(std::istreambuf_iterator<char>(f), {});
        Base::App::Log("decompiled " + file.filename().string() + " with " + *java);
      } else {
        error = Lang::Tr("디컴파일러가 소스를 만들지 못했습니다");
        std::string first = std::string(Sys::TrimAscii(p.err));
        // Only the first line of the tool's error output is added, which keeps a long stack trace
        // out of the message.
        if (!first.empty()) error += ": " + first.substr(0, first.find('\n'));
      }
    }
  } catch (const std::exception& e) {
    error = Lang::Tr("디컴파일하지 못했습니다") + ": " + e.what();
    // Something after the result was assigned may still have thrown; clearing it keeps result and
    // error from both being set.
    result.reset();
  }
  if (!work.empty()) fs::remove_all(work, ec);
  return result;
}

// A parse error becomes part of the view: the reason in a comment, then a hex dump limited by
// OutlineDumpLimit. A half-built outline is not shown, because Run returns its text only when it
// has read everything.
std::string FileViews::Outline(std::string_view classBytes) {
  try {
    return ClassOutline(classBytes).Run();
  } catch (const std::exception& e) {
    return "/*\n" + Lang::Tr("클래스 파일을 읽지 못했습니다") + ": " + e.what() + "\n*/\n\n" +
           HexDump(classBytes, OutlineDumpLimit);
  }
}

// Each word is followed by a space, so callers can append the type directly and no flags give an
// empty string. 0x0019 gives "public static final ".
std::string FileViews::Modifiers(uint16_t flags, bool isMethod) {
  std::string s;
  auto add = [&](uint16_t bit, const char* word) {
    if (flags & bit) s += std::string(word) + " ";
  };
  add(0x0001, "public");
  add(0x0002, "private");
  add(0x0004, "protected");
  add(0x0008, "static");
  add(0x0010, "final");
  // The class file format reuses bits: 0x0040 and 0x0080 mean volatile and transient on a field
  // but bridge and varargs on a method, so the caller has to say which it has.
  if (isMethod) {
    add(0x0020, "synchronized");
    add(0x0100, "native");
    add(0x0400, "abstract");
  } else {
    add(0x0040, "volatile");
    add(0x0080, "transient");
  }
  return s;
}

// Reads one type of a descriptor from start and sets next to the index behind it, so callers can
// walk through a list. "[[I" gives "int[][]" and next 3. Text that ends too early gives "?", and
// an unknown letter is returned as it is.
std::string FileViews::TypeName(std::string_view d, size_t start, size_t& next) {
  size_t i = start;
  int dims = 0;
  while (i < d.size() && d[i] == '[') ++dims, ++i;
  std::string name;
  if (i >= d.size()) {
    name = "?";
  } else {
    switch (d[i]) {
      case 'B': name = "byte"; break;
      case 'C': name = "char"; break;
      case 'D': name = "double"; break;
      case 'F': name = "float"; break;
      case 'I': name = "int"; break;
      case 'J': name = "long"; break;
      case 'S': name = "short"; break;
      case 'Z': name = "boolean"; break;
      case 'V': name = "void"; break;
      case 'L': {
        const size_t end = d.find(';', i);
        // Without the closing semicolon the rest of the text is taken as the name.
        name = std::string(d.substr(i + 1, (end == std::string_view::npos ? d.size() : end) - i - 1));
        std::replace(name.begin(), name.end(), '/', '.');
        // The prefix is dropped only for classes directly in java.lang: "java.lang.String" becomes
        // "String", while "java.lang.reflect.Method" has a further dot and keeps its full name.
        if (name.rfind("java.lang.", 0) == 0 && name.find('.', 10) == std::string::npos) name = name.substr(10);
        // Leaves i on the last character of the type, so that the shared increment below lands
        // just behind it.
        i = end == std::string_view::npos ? d.size() - 1 : end;
        break;
      }
      default: name = std::string(1, d[i]);
    }
    ++i;
  }
  next = i;
  for (int k = 0; k < dims; ++k) name += "[]";
  return name;
}

// Splits a descriptor into parameter list and return type: "(I[Ljava/lang/String;)V" gives "int,
// String[]" and "void". Text that does not open with a parenthesis gives "?" for both.
std::pair<std::string, std::string> FileViews::MethodSig(std::string_view d) {
  if (d.empty() || d[0] != '(') return {"?", "?"};
  std::string params;
  size_t i = 1;
  while (i < d.size() && d[i] != ')') {
    size_t next = i;
    params += (params.empty() ? "" : ", ") + TypeName(d, i, next);
    // Keeps the loop finite should TypeName ever return without moving forward.
    if (next <= i) break;
    i = next;
  }
  size_t next = 0;
  // If the closing parenthesis is missing or nothing follows it, the return type is "?" and the
  // parameters read so far are kept.
  return {params, i + 1 < d.size() ? TypeName(d, i + 1, next) : "?"};
}

}  // namespace Pylonar::Editor
