/*
 * Checks the automation layer that the script code reaches objects through. A Variant coerces
 * between text, number and bool. Text crosses to and from code page 936 through TextVariant and
 * VariantText. ReadMember, CallMember and WriteMember each try invoke kinds in a fixed fallback
 * order, and the Recorder dispatch logs every kind it is offered so that order can be checked.
 * CreateServer and AutomationObject look up servers by name without regard to case, and the tests
 * then drive the script control, Adodb.Stream and FileSystemObject servers in the call orders
 * those objects accept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "script/automation_object.h"
#include "tests/script/support.h"
#include "tests/support/files.h"

namespace liverec {
namespace {

// ---- Variants ---------------------------------------------------------------

struct CoercionCase {
  const char* name;
  // Each case pairs one Variant with the string, number and bool that it must coerce to.
  Variant value;
  const char16_t* text;
  double number;
  bool flag;
};

// Booleans coerce to -1 and 0. Strings convert to numbers after their spaces are trimmed, and a
// non-numeric string gives 0. As bools, "True" and numeric text other than "0" count as true,
// while "abc" does not. An integral double prints without a fraction, but 1e20 switches to
// exponent form.
TEST(AutomationVariant, CoercesByTheAutomationRules) {
  const CoercionCase cases[] = {
      {"empty", Variant(), u"", 0, false},
      {"null", Variant::MakeNull(), u"", 0, false},
      {"true", Variant(true), u"-1", -1, true},
      {"false", Variant(false), u"0", 0, false},
      {"int", Variant(-42), u"-42", -42, true},
      {"timestamp", Variant(1720188180123.0), u"1720188180123", 1720188180123.0, true},
      {"fraction", Variant(0.5), u"0.5", 0.5, true},
      {"large integral", Variant(1e20), u"1e+20", 1e20, true},
      {"number text", Variant(u" 12.5 "), u" 12.5 ", 12.5, true},
      {"zero text", Variant(u"0"), u"0", 0, false},
      {"word", Variant(u"abc"), u"abc", 0, false},
      {"true text", Variant(u"True"), u"True", 0, true},
      {"bytes", Variant(ByteData{1, 2}), u"", 0, false},
  };
  // SCOPED_TRACE tags each failure with the case name, since every case runs through the same
  // three EXPECTs.
  for (const CoercionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.ToString(), c.text);
    EXPECT_EQ(c.value.ToNumber(), c.number);
    EXPECT_EQ(c.value.ToBool(), c.flag);
  }
}

TEST(AutomationVariant, KindsAndPayloads) {
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_EQ(Variant::MakeNull().kind(), Variant::Kind::Null);
  EXPECT_EQ(Variant(3).kind(), Variant::Kind::Int);
  EXPECT_EQ(Variant(3.0).kind(), Variant::Kind::Double);
  EXPECT_EQ(Variant(u"x").kind(), Variant::Kind::String);
  EXPECT_EQ(Variant(ByteData{0, 7}).ToBytes(), (ByteData{0, 7}));
  // A null DispatchPtr gives an Empty variant, not an object kind.
  EXPECT_EQ(Variant(DispatchPtr()).kind(), Variant::Kind::Empty);
  EXPECT_EQ(Variant(u"x").ToObject(), nullptr);
}

TEST(AutomationVariant, TextsCrossAsCodePage936) {
  // Gbk turns the UTF-8 literal into code-page 936 bytes. TextVariant widens those bytes to UTF-16
  // and VariantText narrows them back, so the round trip must return the same bytes.
  const std::string text = Gbk("中文 abc");
  const Variant v = TextVariant(text);
  EXPECT_EQ(v.ToString(), u"中文 abc");
  EXPECT_EQ(VariantText(v), text);
}

// ---- Late binding -------------------------------------------------------------

// Answers exactly one way of reaching each member and records every attempt.
class Recorder : public Dispatch {
 public:
  // Each call appends its kind before matching. Only the listed name-and-kind pairs succeed, and
  // everything else returns false so the caller moves on to its next fallback.
  bool Invoke(std::u16string_view member, InvokeKind kind, const std::vector<Variant>& args,
              Variant* result) override {
    tried.push_back(kind);
    const std::u16string name(member);
    if (name == u"ValueProp" && kind == InvokeKind::PropertyGet) return Reply(result, u"got");
    if (name == u"valueMethod" && kind == InvokeKind::Method) return Reply(result, u"called");
    if (name == u"RefOnly" && kind == InvokeKind::PropertyPutRef) return Reply(result, u"");
    // setVariable answers only as a method with exactly two arguments, and it stores them as
    // name=value so the order of arguments can be checked.
    if (name == u"setVariable" && kind == InvokeKind::Method && args.size() == 2) {
      written = args[0].ToString() + u"=" + args[1].ToString();
      return Reply(result, u"");
    }
    return false;
  }
  std::vector<InvokeKind> tried;
  std::u16string written;

 private:
  // Fills result only when the caller passed one; returning true marks the member as answered.
  static bool Reply(Variant* result, const char16_t* text) {
    if (result) *result = Variant(text);
    return true;
  }
};

using K = InvokeKind;

// ReadMember tries a property get before a method call.
TEST(AutomationLateBinding, ReadFallsBackToMethod) {
  auto object = std::make_shared<Recorder>();
  Variant value;
  EXPECT_TRUE(ReadMember(object, u"valueMethod", {}, &value));
  EXPECT_EQ(value.ToString(), u"called");
  EXPECT_EQ(object->tried, (std::vector<K>{K::PropertyGet, K::Method}));
}

// CallMember uses the reverse order: a method call first, then a property get.
TEST(AutomationLateBinding, CallFallsBackToPropertyGet) {
  auto object = std::make_shared<Recorder>();
  Variant value;
  EXPECT_TRUE(CallMember(object, u"ValueProp", {}, &value));
  EXPECT_EQ(value.ToString(), u"got");
  EXPECT_EQ(object->tried, (std::vector<K>{K::Method, K::PropertyGet}));
}

TEST(AutomationLateBinding, WriteTriesPutThenPutRefThenMethod) {
  auto object = std::make_shared<Recorder>();
  EXPECT_TRUE(WriteMember(object, u"RefOnly", {Variant(1)}));
  EXPECT_EQ(object->tried, (std::vector<K>{K::PropertyPut, K::PropertyPutRef}));
  object->tried.clear();
  // setVariable matches none of the put kinds, so the write falls through to the method call,
  // which receives both arguments in order.
  EXPECT_TRUE(WriteMember(object, u"setVariable", {Variant(u"url"), Variant(u"a.flv")}));
  EXPECT_EQ(object->tried, (std::vector<K>{K::PropertyPut, K::PropertyPutRef, K::Method}));
  EXPECT_EQ(object->written, u"url=a.flv");
}

TEST(AutomationLateBinding, FailuresYieldEmptyValues) {
  auto object = std::make_shared<Recorder>();
  Variant value(u"stale");
  // A failed read resets the output to Empty instead of leaving "stale" behind.
  EXPECT_FALSE(ReadMember(object, u"Missing", {}, &value));
  EXPECT_TRUE(value.IsEmpty());
  // ValueProp answers only PropertyGet, so all three write kinds are refused.
  EXPECT_FALSE(WriteMember(object, u"ValueProp", {}));
  EXPECT_FALSE(CallMember(nullptr, u"x", {}, &value));

  // A default AutomationObject holds no server, so every accessor returns its zero value: empty
  // text, 0, false or an empty object.
  AutomationObject none;
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.ReadText("x"), "");
  EXPECT_EQ(none.CallNumber("x"), 0);
  EXPECT_FALSE(none.CallBool("x"));
  EXPECT_FALSE(none.Write("x", {1}));
  EXPECT_TRUE(none.ReadObject("x").IsEmpty());
}

TEST(AutomationRegistry, CreatesByProgIdWithoutRegardToCase) {
  // Names match regardless of case, and "ScriptControl" alone also resolves to the script control.
  EXPECT_NE(CreateServer("vbscript.regexp"), nullptr);
  EXPECT_NE(CreateServer("SCRIPTCONTROL"), nullptr);
  EXPECT_NE(CreateServer("MSScriptControl.ScriptControl"), nullptr);
  EXPECT_NE(CreateServer("ADODB.Stream"), nullptr);
  EXPECT_NE(CreateServer("Scripting.FileSystemObject"), nullptr);
  EXPECT_EQ(CreateServer("No.Such.Server"), nullptr);

  // RegisterServer adds a factory that Create finds under any casing. A later failed Create leaves
  // the object empty, even after an earlier success.
  RegisterServer("Test.Recorder", [] { return std::make_shared<Recorder>(); });
  AutomationObject object;
  EXPECT_TRUE(object.Create("test.RECORDER"));
  EXPECT_EQ(object.ReadText("ValueProp"), "got");
  EXPECT_FALSE(object.Create("No.Such.Server"));
  EXPECT_TRUE(object.IsEmpty());
}

// ---- Script control -----------------------------------------------------------

AutomationObject ScriptEngine() {
  // The script control refuses all work until a language is set.
  AutomationObject engine;
  EXPECT_TRUE(engine.Create("MSScriptControl.ScriptControl"));
  EXPECT_TRUE(engine.Write("Language", {"JavaScript"}));
  return engine;
}

TEST(ScriptControl, NeedsALanguage) {
  AutomationObject engine;
  ASSERT_TRUE(engine.Create("ScriptControl"));
  // Eval fails while no language is set. VBScript is refused, and the property name itself is
  // matched without regard to case.
  EXPECT_FALSE(engine.Call("Eval", {"1"}));
  EXPECT_FALSE(engine.Write("Language", {"VBScript"}));
  EXPECT_TRUE(engine.Write("language", {"JScript"}));
  EXPECT_EQ(engine.ReadText("Language"), "JScript");
  EXPECT_EQ(engine.CallNumber("Eval", {"6*7"}), 42);
}

// Integral results come back as Int and other numbers as Double. true comes back as Bool, whose
// text is -1. Arrays and objects come back as their String() forms, while undefined and bare
// statements give Empty.
TEST(ScriptControl, EvalResults) {
  AutomationObject engine = ScriptEngine();
  const struct {
    const char* expression;
    Variant::Kind kind;
    const char* text;
  } cases[] = {
      {"1+1", Variant::Kind::Int, "2"},
      {"0.25", Variant::Kind::Double, "0.25"},
      {"Math.pow(2, 40)", Variant::Kind::Double, "1099511627776"},
      {"'a' + 'b'", Variant::Kind::String, "ab"},
      {"'\\u4e2d\\u6587'", Variant::Kind::String, "中文"},
      {"1 == 1", Variant::Kind::Bool, "-1"},
      {"null", Variant::Kind::Null, ""},
      {"undefined", Variant::Kind::Empty, ""},
      {"var unused = 1", Variant::Kind::Empty, ""},
      {"[1, 'x', [2]]", Variant::Kind::String, "1,x,2"},
      {"({a: 1})", Variant::Kind::String, "[object Object]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const Variant value = engine.CallVariant("Eval", {c.expression});
    EXPECT_EQ(value.kind(), c.kind);
    // VariantText narrows to code page 936, so each expected text goes through Gbk as well.
    EXPECT_EQ(VariantText(value), Gbk(c.text));
  }
}

// Syntax errors, thrown exceptions, unknown names, unbounded recursion and a throwing toString all
// end as failed calls or empty text rather than a crash.
TEST(ScriptControl, ScriptErrorsAreFailedCalls) {
  AutomationObject engine = ScriptEngine();
  EXPECT_FALSE(engine.Call("AddCode", {"function ("}));
  EXPECT_FALSE(engine.Call("Eval", {"nosuchname.x"}));
  EXPECT_FALSE(engine.Call("ExecuteStatement", {"throw new Error('x')"}));
  EXPECT_FALSE(engine.Call("Run", {"nosuchfunction"}));
  EXPECT_FALSE(engine.Call("Eval", {"function f() { f() } f()"}));
  EXPECT_EQ(engine.CallText("Eval", {"({toString: function () { throw 1 }})"}), "");
  // The engine stays usable after each error.
  EXPECT_EQ(engine.CallNumber("Eval", {"2+3"}), 5);
}

TEST(ScriptControl, AddCodeDefinesGlobalsAndRunCallsThem) {
  AutomationObject engine;
  ASSERT_TRUE(engine.Create("ScriptControl"));
  ASSERT_TRUE(engine.Write("Language", {"JScript"}));
  // A function declared through ExecuteStatement becomes a global that Run can call by name;
  // getTime gives milliseconds, 13 digits for current dates.
  EXPECT_TRUE(engine.Call("ExecuteStatement", {"function time(){return new Date().getTime()}"}));
  EXPECT_EQ(engine.CallText("Run", {"time"}).size(), 13u);
  EXPECT_TRUE(engine.Call("AddCode", {"var base = 10; function add(a, b) { return base + a + b }"}));
  // 10 + 1 + 2.5 = 13.5. With a string argument, + concatenates from "x" onward, giving "10xtrue".
  // Byte data cannot be passed to Run, and a non-function global cannot be run.
  EXPECT_EQ(engine.CallNumber("Run", {"add", 1, 2.5}), 13.5);
  EXPECT_EQ(engine.CallText("Run", {"add", "x", true}), "10xtrue");
  EXPECT_FALSE(engine.Call("Run", {"add", ByteData{1}}));
  EXPECT_FALSE(engine.Call("Run", {"base"}));
}

TEST(ScriptControl, TextsKeepEveryUtf16Unit) {
  AutomationObject engine = ScriptEngine();
  // The text holds a surrogate pair, a lone high surrogate and U+2400. Counting units, 1 + 2 + 1 +
  // 1 + 1 = 6, and every unit must come back unchanged.
  const std::u16string text = u"a\U0001F600\xD800z\x2400";
  engine.Call("AddCode", {"function echo(s) { return s } function len(s) { return s.length }"});
  EXPECT_EQ(engine.CallVariant("Run", {"echo", Variant(text)}).ToString(), text);
  EXPECT_EQ(engine.CallNumber("Run", {"len", Variant(text)}), 6);
  EXPECT_EQ(engine.CallVariant("Eval", {"'\\ud83d\\ude00'.length + ':' + '\\ud83d\\ude00'"}).ToString(),
            u"2:\U0001F600");
}

TEST(ScriptControl, RunawayAllocationFailsCleanly) {
  AutomationObject engine = ScriptEngine();
  // Doubling a string and growing an array both exhaust the engine's memory. The statements fail,
  // but the globals survive to be cleared, and evaluation still works afterwards.
  EXPECT_FALSE(engine.Call("ExecuteStatement", {"var s = 'xxxxxxxx'; while (true) s = s + s;"}));
  EXPECT_FALSE(engine.Call("ExecuteStatement", {"var a = []; while (true) a.push({})"}));
  EXPECT_TRUE(engine.Call("ExecuteStatement", {"a = null; s = null"}));
  EXPECT_EQ(engine.CallText("Eval", {"'still' + ' working'"}), "still working");
}

// ---- Adodb.Stream -------------------------------------------------------------

// The sequence a web request uses to decode a body in a declared charset.
std::string DecodeThroughStream(const ByteData& body, const char* charset) {
  AutomationObject stream;
  EXPECT_TRUE(stream.Create("Adodb.Stream"));
  // The body is written while Type is 1. The stream is then rewound to 0 and switched to Type 2
  // before Charset is set, because Type changes only at position 0.
  EXPECT_TRUE(stream.Write("Type", {1}));
  EXPECT_TRUE(stream.Write("Mode", {3}));
  EXPECT_TRUE(stream.Call("Open"));
  EXPECT_TRUE(stream.Call("Write", {body}));
  EXPECT_TRUE(stream.Write("Position", {0}));
  EXPECT_TRUE(stream.Write("Type", {2}));
  // An unknown charset is refused. ReadText and Close still run, and the caller returns a fixed
  // marker so the case can expect it.
  const bool known = stream.Write("Charset", {charset});
  const std::string text = stream.CallText("ReadText");
  EXPECT_TRUE(stream.Call("Close"));
  return known ? text : "<refused>";
}

TEST(AdodbStream, DecodesWebCharsets) {
  const struct {
    const char* charset;
    ByteData body;
    const char* utf8;
  } cases[] = {
      {"utf-8", {0xE4, 0xB8, 0xAD, 'a'}, "中a"},
      {"UTF-8", {0xEF, 0xBB, 0xBF, 'a', 'b'}, "ab"},  // the byte-order mark is no text
      {"gbk", {0xD6, 0xD0}, "中"},
      {"gb2312", {0xD6, 0xD0}, "中"},
      {"big5", {0xA4, 0xA4}, "中"},
      {"shift_jis", {0x93, 0xFA, 0x96, 0x7B}, "日本"},
      {"iso-8859-1", {0xE9}, "é"},
      {"windows-1252", {0x80}, "€"},
      {"utf-8", {'a', 0xFF, 'b'}, "a?b"},               // U+FFFD has no 936 form
      {"x-no-such-charset", {'a'}, "<refused>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    // ReadText yields code-page 936 text, so each expected UTF-8 text goes through Gbk before
    // comparing.
    EXPECT_EQ(DecodeThroughStream(c.body, c.charset), Gbk(c.utf8));
  }
}

TEST(AdodbStream, RefusesOutOfOrderUse) {
  AutomationObject stream;
  ASSERT_TRUE(stream.Create("Adodb.Stream"));
  // Write and Close both fail before Open.
  EXPECT_FALSE(stream.Call("Write", {ByteData{'a'}}));  // not open
  EXPECT_FALSE(stream.Call("Close"));
  ASSERT_TRUE(stream.Write("Type", {1}));
  ASSERT_TRUE(stream.Call("Open"));
  EXPECT_FALSE(stream.Call("Open"));
  EXPECT_FALSE(stream.Write("Mode", {3}));               // only while closed
  // Type 1 was set before Open, so ReadText fails and text cannot be written.
  EXPECT_FALSE(stream.Call("ReadText"));                  // binary stream
  EXPECT_FALSE(stream.Call("Write", {"text, not bytes"}));
  ASSERT_TRUE(stream.Call("Write", {ByteData{'a', 'b', 'c'}}));
  EXPECT_EQ(stream.ReadNumber("Position"), 3);
  EXPECT_FALSE(stream.Write("Type", {2}));               // only at position 0
  // Position 4 lies past the 3-byte end and is refused.
  EXPECT_FALSE(stream.Write("Position", {4}));
  ASSERT_TRUE(stream.Write("Position", {1}));
  // Writing XYZ at position 1 over abc overwrites b and c and extends the end, leaving aXYZ with a
  // length of 4.
  ASSERT_TRUE(stream.Call("Write", {ByteData{'X', 'Y', 'Z'}}));
  ASSERT_TRUE(stream.Write("Position", {0}));
  ASSERT_TRUE(stream.Write("Type", {2}));
  ASSERT_TRUE(stream.Write("Charset", {"us-ascii"}));
  // After Type 2 is set, Type 3 is refused.
  EXPECT_FALSE(stream.Write("Type", {3}));
  EXPECT_EQ(stream.CallText("ReadText"), "aXYZ");
  EXPECT_EQ(stream.ReadNumber("Position"), 4);
  // A second ReadText at the end returns nothing.
  EXPECT_EQ(stream.CallText("ReadText"), "");
}

// ---- scripting.FileSystemObject ------------------------------------------------

class FileSystemObject : public testing::Test {
 protected:
  test::TempDir scratch_;
  // Members initialize in declaration order, so scratch_ must stay above dir_, whose path it
  // supplies.
  const std::filesystem::path dir_{scratch_.path()};
};

TEST_F(FileSystemObject, GetFileSizeUnderACodePage936Name) {
  // The file's Linux name is UTF-8; the program names it with a 936 text.
  const std::string utf8Name = "录像 1.flv";
  // Writes 532 bytes under the UTF-8 name.
  std::ofstream(dir_ / utf8Name, std::ios::binary) << std::string(532, 'x');
  AutomationObject fso;
  ASSERT_TRUE(fso.Create("scripting.FileSystemObject"));
  // GetFile must map the 936 path back to the UTF-8 file name on disk.
  const std::string path = Gbk((dir_.string() + "/" + utf8Name).c_str());
  AutomationObject file = fso.CallObject("GetFile", {path});
  ASSERT_FALSE(file.IsEmpty());
  EXPECT_EQ(file.ReadNumber("Size"), 532);
  // Appending 4 bytes must show up as 536 through the same file object.
  std::ofstream(dir_ / utf8Name, std::ios::binary | std::ios::app) << "more";
  EXPECT_EQ(file.ReadNumber("Size"), 536);  // asked afresh
}

TEST_F(FileSystemObject, GetFileFailsForMissingFilesAndFolders) {
  AutomationObject fso;
  ASSERT_TRUE(fso.Create("scripting.FileSystemObject"));
  // A missing file, a folder and an empty path each give an empty object.
  EXPECT_TRUE(fso.CallObject("GetFile", {(dir_ / "missing").string()}).IsEmpty());
  EXPECT_TRUE(fso.CallObject("GetFile", {dir_.string()}).IsEmpty());
  EXPECT_TRUE(fso.CallObject("GetFile", {""}).IsEmpty());
  // Reading Size through an empty object gives 0 rather than an error.
  EXPECT_EQ(fso.CallObject("GetFile", {"/nonexistent/x"}).ReadNumber("Size"), 0);
}

}  // namespace
}  // namespace liverec
