/*
 * Checks JsonObject, which keeps a parsed document in a script-control engine under the global
 * name da and reads or changes it by dotted and indexed paths, with texts in code page 936. Each
 * test loads its fixture through Loaded, which converts UTF-8 with Gbk, so expected texts go
 * through Gbk as well. ParseInSameEngine keeps one engine across documents, while Parse starts a
 * fresh one, and both must leave no earlier document behind after a failure. The JsonPolyfill
 * fixture removes the engine's own JSON and loads JsonLibraryScript in its place, then compares
 * the library's stringify and parse against the saved built-in N.
 */
#include <gtest/gtest.h>

#include "script/json_library.h"
#include "script/json_object.h"
#include "tests/script/support.h"

namespace liverec {
namespace {

// Holds one value of each kind plus the nested pull URL path that the room tests read.
constexpr char kDocument[] =
    R"({"n":12.5,"i":3,"o":{"a":1},"arr":[1,"b",[2,3]],"z":null,"s":"中文","t":true,)"
    R"("data":{"room":{"stream_url":{"rtmp_pull_url":"https://x/y.flv?a=1&b=2"}}}})";

// Parse expects 936 text, so the UTF-8 fixture goes through Gbk first. A failed parse is reported,
// but the object is still returned.
JsonObject Loaded(const char* utf8 = kDocument) {
  JsonObject json;
  EXPECT_TRUE(json.Parse(Gbk(utf8)));
  return json;
}

TEST(JsonObject, ReadsThePullUrlByPath) {
  JsonObject json = Loaded();
  EXPECT_EQ(json.GetText("data.room.stream_url.rtmp_pull_url"), "https://x/y.flv?a=1&b=2");
  JsonObject without = Loaded(R"({"data":{"room":{"status":4}}})");
  // A missing branch anywhere along the path yields empty text, not an error.
  EXPECT_EQ(without.GetText("data.room.stream_url.rtmp_pull_url"), "");
}

// Without asJson, values read like JavaScript String(): objects as [object Object], nested arrays
// flattened with commas, and null or missing as empty. With asJson they are serialized, so null
// reads as null, yet a missing path stays empty.
TEST(JsonObject, GetTextByKindOfValue) {
  JsonObject json = Loaded();
  const struct {
    const char* path;
    bool asJson;
    const char* expected;
  } cases[] = {
      {"n", false, "12.5"},
      {"i", false, "3"},
      {"o", false, "[object Object]"},
      {"arr", false, "1,b,2,3"},
      {"arr[1]", false, "b"},
      {"z", false, ""},
      {"missing", false, ""},
      {"missing.deeper", false, ""},
      {"s", false, "中文"},
      {"t", false, "true"},
      {"o", true, R"({"a":1})"},
      {"arr", true, R"([1,"b",[2,3]])"},
      {"s", true, R"("中文")"},
      {"z", true, "null"},
      {"missing", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(json.GetText(c.path, c.asJson), Gbk(c.expected));
  }
  EXPECT_EQ(json.GetJson("o"), R"({"a":1})");
  EXPECT_EQ(json.GetNumber("n"), 12.5);
  // A string that is not numeric reads as 0.
  EXPECT_EQ(json.GetNumber("s"), 0);
}

TEST(JsonObject, WholeDocumentByEmptyPathOrName) {
  JsonObject json = Loaded(R"({"a":[1,2]})");
  // The empty path and the bare name da both mean the whole document.
  EXPECT_EQ(json.GetJson(""), R"({"a":[1,2]})");
  EXPECT_EQ(json.GetJson("da"), R"({"a":[1,2]})");
  EXPECT_EQ(json.ToText(), R"({"a":[1,2]})");
  JsonObject array = Loaded(R"([{"k":"v"},7])");
  // A path may begin with an index when the root is an array.
  EXPECT_EQ(array.GetText("[0].k"), "v");
  EXPECT_EQ(array.GetText("[1]"), "7");
}

TEST(JsonObject, GetElementTextOfANumberIsEmpty) {
  JsonObject json = Loaded();
  // For number elements GetElementText gives empty text without asJson, while GetText reads the
  // same element as 1.
  EXPECT_EQ(json.GetElementText(0, "arr"), "");  // a number has no replace
  EXPECT_EQ(json.GetText("arr[0]"), "1");
  EXPECT_EQ(json.GetElementText(1, "arr"), "b");
  EXPECT_EQ(json.GetElementText(0, "arr", true), "1");
  // With asJson any element is serialized, and an index past the end gives empty text.
  EXPECT_EQ(json.GetElementText(2, "arr", true), "[2,3]");
  EXPECT_EQ(json.GetElementText(9, "arr", true), "");
}

TEST(JsonObject, PathsThatBeginWithTheNameAreQualifiedOnce) {
  JsonObject json = Loaded(R"({"data":{"x":1},"x":2})");
  std::string path = "da.x";
  // ResolvePath rewrites the path in place and reports whether it names a value. da.x resolves and
  // is left as it is. da.y fails, so one da is prefixed and the result is da.da.y.
  EXPECT_TRUE(json.ResolvePath(path));
  EXPECT_EQ(path, "da.x");
  path = "da.y";
  EXPECT_FALSE(json.ResolvePath(path));
  EXPECT_EQ(path, "da.da.y");
  path = "data.x";  // begins with "da", but no global "data"
  EXPECT_TRUE(json.ResolvePath(path));
  EXPECT_EQ(path, "da.data.x");
  path = "[0]";
  EXPECT_FALSE(json.ResolvePath(path));
  // An index path gets da prefixed without a dot.
  EXPECT_EQ(path, "da[0]");
  EXPECT_FALSE(json.Exists("da.y"));
  EXPECT_EQ(json.GetText("da.y"), "");
}

// The table gives the codes: 6 string, 5 array, 4 object, 2 number, 1 bool, and 0 for null or a
// missing member. A missing parent gives -1, and the empty path names the root object.
TEST(JsonObject, ValueTypeCodes) {
  JsonObject json = Loaded(R"({"s":"x","a":[],"o":{},"n":0,"b":false,"z":null})");
  const struct {
    const char* path;
    int code;
  } cases[] = {{"s", 6}, {"a", 5}, {"o", 4}, {"n", 2}, {"b", 1}, {"z", 0},
               {"missing", 0}, {"missing.leaf", -1}, {"", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(json.ValueType(c.path), c.code);
  }
}

TEST(JsonObject, BackslashesStoredBySetValueLeaveVerbatim) {
  JsonObject json;
  const struct {
    const char* path;
    const char* value;
    const char* json;
  } cases[] = {
      {"path", R"(C:\dir\x)", R"("C:\dir\x")"},
      {"escape", R"(\u4e2d)", R"("\u4e2d")"},
      {"quotes", "it's \"q\"\r\n", R"("it's \"q\"\r\n")"},
      {"chinese", "中文", R"("中文")"},
      // 0x955C: a 936 character whose second byte is a backslash.
      {"trail", "\xE6\x98\x9E", "\"\xE6\x98\x9E\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    json.SetValue(c.path, Gbk(c.value));
    EXPECT_EQ(json.GetText(c.path), Gbk(c.value));
    EXPECT_EQ(json.GetJson(c.path), Gbk(c.json));
  }
  // The 936 form of this character ends in 0x5C, the backslash byte, so reading it back intact
  // shows the trailing byte stayed part of the character.
  EXPECT_EQ(Gbk("\xE6\x98\x9E"), "\x95\x5C");
  EXPECT_EQ(json.ToText(), Gbk(R"({"path":"C:\dir\x","escape":"\u4e2d","quotes":"it's \"q\"\r\n",)"
                                R"("chinese":"中文",)" "\"trail\":\"\xE6\x98\x9E\"}"));
}

// A byte 81..FE followed by a quote or a line break is no double-byte character:
// the quote must still be escaped, or the text would end the statement's string
// and the rest would run as script.
TEST(JsonObject, AStrayLeadByteDoesNotHideAQuoteFromTheEscaping) {
  // Each tail tries to end the stored string with a single quote, a double quote or a line break,
  // and then assign da.a. The value of a must stay kept, and x must read back as the whole tail.
  for (const char* tail : {"'+(da.a='changed')+'", "\"+(da.a='changed')+\"", "\n da.a='changed'"}) {
    SCOPED_TRACE(tail);
    JsonObject json;
    json.SetValue("a", "kept");
    json.SetValue("x", std::string("\x81") + tail);
    EXPECT_EQ(json.GetText("a"), "kept");
    EXPECT_EQ(json.GetText("x"), std::string("?") + tail) << "the stray byte reads back as ?";
  }
}

// With asJson, an object value merges member by member into an existing object and recurses into
// nested objects. An array value is appended to an existing array, so [1] plus [4,5] gives
// [1,4,5]. A missing target is simply assigned.
TEST(JsonObject, SetValueAsJsonMergesOrAssigns) {
  JsonObject json = Loaded(R"({"o":{"a":"x","c":{"e":2},"f":false},"arr":[1]})");
  json.SetValue("o", R"({"a":"A","c":{"d":1},"f":true,"g":"new"})", true);
  EXPECT_EQ(json.GetJson("o"), R"({"a":"A","c":{"e":2,"d":1},"f":true,"g":"new"})");
  json.SetValue("arr", "[4,5]", true);
  EXPECT_EQ(json.GetJson("arr"), "[1,4,5]");
  json.SetValue("fresh", R"({"k":[1]})", true);
  EXPECT_EQ(json.GetJson("fresh"), R"({"k":[1]})");
  json.SetValue("o.c", "", true);  // an empty value merges nothing
  EXPECT_EQ(json.GetJson("o.c"), R"({"e":2,"d":1})");
}

// Members merge in order a, n, b. The number member n makes the merge fail, so a is already
// changed while n and b keep their old values.
TEST(JsonObject, MergeFailsOnANumberMemberAndKeepsEarlierChanges) {
  JsonObject json = Loaded(R"({"o":{"a":"x","n":1,"b":"y"}})");
  EXPECT_FALSE(json.SetValue("o", R"({"a":"A","n":2,"b":"B"})", true));
  EXPECT_EQ(json.GetJson("o"), R"({"a":"A","n":1,"b":"y"})");
}

TEST(JsonObject, MemberNamesSkipFunctions) {
  JsonObject json = Loaded(R"({"b":1,"a":{"c":2},"":3,"arr":[1]})");
  // A function stored by SetEval has type code -1.
  json.SetEval("f", "(function () { return 1 })");
  EXPECT_EQ(json.ValueType("f"), -1);
  std::vector<std::string> names{"stale"};
  // The library's toJSONString and parseJSON are enumerable on every object.
  EXPECT_EQ(json.MemberNames(names), 4);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "", "arr"}));
  EXPECT_EQ(json.MemberNames(names, "a"), 1);
  EXPECT_EQ(names, (std::vector<std::string>{"c"}));
  EXPECT_EQ(json.MemberNames(names, "arr"), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(json.MemberNames(names, "missing"), 0);
}

TEST(JsonObject, ChildrenAreDeepCopies) {
  JsonObject json = Loaded();
  // GetChild copies the subtree, so later edits on either side stay apart.
  JsonObject child = json.GetChild("o");
  EXPECT_EQ(child.ToText(), R"({"a":1})");
  child.SetNumber("a", 2);
  json.SetNumber("o.b", 3);
  EXPECT_EQ(child.ToText(), R"({"a":2})");
  EXPECT_EQ(json.GetJson("o"), R"({"a":1,"b":3})");
  EXPECT_EQ(json.GetElementChild(2, "arr").ToText(), "[2,3]");
  // A missing path gives a child whose text is null.
  EXPECT_EQ(json.GetChild("missing").ToText(), "null");

  JsonObject shared = json;  // a copy shares the engine and the document
  shared.SetValue("added", "yes");
  EXPECT_EQ(json.GetText("added"), "yes");
}

TEST(JsonObject, ArrayOperations) {
  JsonObject json;
  // ArrayPush creates the array on first use. With asJson the pushed text is parsed; otherwise it
  // is stored as a string.
  json.ArrayPush("x", "list");
  json.ArrayPush(R"({"k":1})", "list", true);
  json.ArrayPush("2", "list", true);
  EXPECT_EQ(json.ArrayLength("list"), 3);
  EXPECT_EQ(json.GetJson("list"), R"(["x",{"k":1},2])");
  json.SetElement(0, "list", "y");
  // SetElement at index 3, the current length, appends. RemoveElement then shifts the rest down:
  // ["y",{"k":1},2,[true]] minus index 1 gives ["y",2,[true]].
  json.SetElement(3, "list", "[true]", true);
  json.RemoveElement(1, "list");
  EXPECT_EQ(json.GetJson("list"), R"(["y",2,[true]])");
  EXPECT_EQ(json.ArrayLength("list[2]"), 1);
  EXPECT_EQ(json.ArrayLength("missing"), 0);
  json.Delete("list");
  EXPECT_FALSE(json.Exists("list"));
  // Numbers keep full double precision: 0.1 and 1e300 round-trip, and a 13-digit integer prints
  // without an exponent.
  json.SetNumber("n", 0.1);
  json.SetNumber("ms", 1720188180123.0);
  json.SetNumber("big", 1e300);
  EXPECT_EQ(json.GetNumber("n"), 0.1);
  EXPECT_EQ(json.GetText("ms"), "1720188180123");
  EXPECT_EQ(json.GetNumber("big"), 1e300);
  // Clear leaves an empty object, not null.
  json.Clear();
  EXPECT_EQ(json.ToText(), "{}");
}

// Parse returns true only for strict JSON here; even the text null counts as failure. On failure
// the document becomes null instead of keeping {"before":1}. The typeof check shows that no text
// ran as script.
TEST(JsonObject, ParseAcceptsJsonOnly) {
  const struct {
    const char* text;
    bool parsed;
    const char* json;
  } cases[] = {
      {R"({"a":"\u4e2d\\"})", true, R"({"a":"中\\"})"},
      {" [1, 2.5e3, null] ", true, "[1,2500,null]"},
      {R"("1+1")", true, R"("1+1")"},  // a JSON string is data, not script
      {"5", true, "5"},
      {"null", false, "null"},
      {"", false, "null"},
      {"{", false, "null"},
      {"{'a':1}", false, "null"},
      {"[1,]", false, "null"},
      {"{\"a\":1} x", false, "null"},
      {"abc", false, "null"},
      {"function () {}", false, "null"},
      {"NaN", false, "null"},
      {R"("unterminated)", false, "null"},
      {R"({"a":(this.hacked = 1)})", false, "null"},
      {"(this.hacked = {})", false, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    JsonObject json = Loaded(R"({"before":1})");
    EXPECT_EQ(json.Parse(Gbk(c.text)), c.parsed);
    EXPECT_EQ(json.ToText(), Gbk(c.json));
    EXPECT_EQ(json.Engine().CallText("Eval", {"typeof hacked"}), "undefined");
  }
  JsonObject failed = Loaded();
  failed.Parse("{oops");
  // After a failed parse the root has type code 0 and empty text.
  EXPECT_EQ(failed.ValueType(""), 0);
  EXPECT_EQ(failed.GetText(""), "");
}

// Input beyond the engine's nesting or memory limits must fail without a crash, and the same
// object must parse normally afterwards.
TEST(JsonObject, HostileTextsFailCleanly) {
  JsonObject json;
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(json.Parse(nested));
  EXPECT_EQ(json.ToText(), "null");
  const std::string nestedObjects = [] {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "{\"a\":";
    return text + "1" + std::string(100000, '}');
  }();
  EXPECT_FALSE(json.Parse(nestedObjects));

  const std::string bigString = "{\"s\":\"" + std::string(50 << 20, 'x') + "\"}";
  // The 52428800-character string may or may not fit, so only a successful parse is checked. A
  // string has no array length, and its length is read straight from the engine.
  if (json.Parse(bigString)) {
    EXPECT_EQ(json.ArrayLength("s"), 0);
    EXPECT_EQ(json.Engine().CallNumber("Eval", {"da.s.length"}), 50 << 20);
  }
  std::string bigArray = "[";
  // 26214399 "0," pairs plus a final 0 make 26214400 elements in a 52428801-byte text.
  for (int i = 0; i < (50 << 20) / 2 - 1; ++i) bigArray += "0,";
  bigArray += "0]";
  json.Parse(bigArray);  // 25 million elements exceed the engine's heap: false, no crash
  EXPECT_TRUE(json.Parse(R"({"after":"ok"})"));
  EXPECT_EQ(json.GetText("after"), "ok");
}

// One engine reads one document after another: nothing of a document is left
// for the next, also when the next is no JSON or too large for the engine (a
// stale document would hand one room's pull URL to the next room).
TEST(JsonObject, ParseInSameEngineReplacesTheDocumentAndKeepsTheEngine) {
  JsonObject json = Loaded();
  // The marker global shows later whether the engine is still the same one.
  ASSERT_TRUE(json.Engine().Call("ExecuteStatement", {"var marker = 1"}));
  const struct {
    const char* text;
    bool parsed;
    const char* pullUrl;
  } cases[] = {
      {R"({"data":{"room":{"stream_url":{"rtmp_pull_url":"https://a/1.flv"}}}})", true, "https://a/1.flv"},
      {R"({"data":{"room":{"status":4}}})", true, ""},
      {R"({"data":{"room":{"stream_url":{"rtmp_pull_url":"https://a/2.flv"}}}})", true, "https://a/2.flv"},
      {"<html>busy</html>", false, ""},
      {R"({"data":{"room":{"stream_url":{"rtmp_pull_url":"https://a/3.flv"}}}})", true, "https://a/3.flv"},
      {"", false, ""},
  };
  // Each document replaces the one before. A room without stream_url and a page that is not JSON
  // both read an empty pull URL rather than the previous room's URL.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json.ParseInSameEngine(c.text), c.parsed);
    EXPECT_EQ(json.GetText("data.room.stream_url.rtmp_pull_url"), c.pullUrl);
  }
  std::string tooLarge = "[";
  for (int i = 0; i < (50 << 20) / 2 - 1; ++i) tooLarge += "0,";
  tooLarge += "0]";
  // The oversized array and the 100000-deep nesting both fail, and the document is null rather
  // than the last good one.
  EXPECT_FALSE(json.ParseInSameEngine(tooLarge));
  EXPECT_FALSE(json.ParseInSameEngine(std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_EQ(json.ToText(), "null");
  EXPECT_TRUE(json.ParseInSameEngine(R"({"after":"ok"})"));
  EXPECT_EQ(json.GetText("after"), "ok");
  EXPECT_EQ(json.Engine().CallText("Eval", {"typeof marker"}), "number") << "the engine was started again";
  json.Parse(R"({"after":"ok"})");
  EXPECT_EQ(json.Engine().CallText("Eval", {"typeof marker"}), "undefined") << "Parse starts a fresh engine";
}

// ---- The library's own JSON, in an engine that lacks one ----------------------

class JsonPolyfill : public testing::Test {
 protected:
  // Saves the engine's JSON as N, removes JSON and Date's toJSON, and loads the library script.
  // The assert confirms that a new JSON with a stringify function now exists apart from N.
  void SetUp() override {
    ASSERT_TRUE(engine_.Create("MSScriptControl.ScriptControl"));
    ASSERT_TRUE(engine_.Write("Language", {"JavaScript"}));
    ASSERT_TRUE(engine_.Call("ExecuteStatement",
                             {"var N = JSON; JSON = undefined; delete Date.prototype.toJSON;"}));
    ASSERT_TRUE(engine_.Call("AddCode", {std::string(JsonLibraryScript())}));
    ASSERT_EQ(engine_.CallText("Eval", {"typeof JSON.stringify + (JSON === N)"}), "functionfalse");
  }
  // Returns the result as 936 text, so a true comparison reads as -1.
  std::string Eval(const std::string& expression) { return engine_.CallText("Eval", {expression}); }
  AutomationObject engine_;
};

// Every value is stringified under six call forms: plain, indents of 2, a tab and 20, a replacer
// function, and a key list that includes the number 0. The library must match the built-in N each
// time.
TEST_F(JsonPolyfill, StringifyMatchesTheEngine) {
  const char* values[] = {
      R"({"a":[1,"b",null,true,{"c":{}}],"d":1.5e-7,"e":[]})",
      R"([undefined, function () {}, NaN, -Infinity, -0, new Number(3), new String("s"), new Boolean(false)])",
      R"({"u":undefined,"f":function () {},"k":{"toJSON":function (key) { return "K" + key }}})",
      R"("tab\t quote\" back\\ nl\n cr\r ff\f bs\b nul\u0000 esc\u001b")",
      R"([[[]], {"x": [{"y": [1]}]}])",
      "null", "true", "12345678901234567890", "undefined",
  };
  const char* calls[] = {"(v)", "(v, null, 2)", "(v, null, '\\t')", "(v, null, 20)",
                         "(v, function (k, x) { return typeof x == 'number' ? x * 2 : x })",
                         "(v, ['a', 'd', 'x', 0])"};
  for (const char* value : values) {
    for (const char* call : calls) {
      const std::string script = std::string("(function () { var v = ") + value +
                                 "; return String(%s" + call + ") })()";
      // Puts the stringify under test in place of %s, so both runs share one script.
      const auto with = [&](const char* json) {
        std::string s = script;
        s.replace(s.find("%s"), 2, json);
        return Eval(s);
      };
      SCOPED_TRACE(std::string(value) + " " + call);
      EXPECT_EQ(with("JSON.stringify"), with("N.stringify"));
    }
  }
}

TEST_F(JsonPolyfill, StringifyEscapesFormatCharacters) {
  EXPECT_EQ(Eval(R"(JSON.stringify("\u007f\u009f\u00ad\u0600\u070f\u17b5\u200c\u2028\u202f\u2060\ufeff\ufff0\uffff"))"),
            R"("\u007f\u009f\u00ad\u0600\u070f\u17b5\u200c\u2028\u202f\u2060\ufeff\ufff0\uffff")");
  // U+2400 passes unescaped, so the object's backslash convention still works.
  EXPECT_EQ(Eval(R"(JSON.stringify("\u2400") == '"\u2400"')"), "-1");
  EXPECT_EQ(Eval("JSON.stringify(new Date(Date.UTC(2024, 6, 5, 14, 3, 9)))"),
            R"("2024-07-05T14:03:09Z")");
  EXPECT_EQ(Eval("JSON.stringify(new Date(NaN))"), "null");
  EXPECT_EQ(Eval("(function () { var a = []; a.push(a); try { JSON.stringify(a) } catch (e) { return e.name } })()"),
            "TypeError");
}

// Accepted and rejected texts alike must give the same outcome from both parsers, including
// duplicate keys, -0 and leading zeros.
TEST_F(JsonPolyfill, ParseMatchesTheEngineAndRejectsWhatItRejects) {
  const char* texts[] = {
      R"({"a":[1,-2.5e+3,0.5,true,false,null],"b":{"c":"\u4e2d\"\\\/\b\f\n\r\t"}})",
      " [ ] ", "{}", "\"\"", "0", "-0", "1E2", "[[[[1]]]]", R"({"a":1,"a":2})",
      // Rejected by both:
      "", " ", "01", "1.", ".5", "+1", "[1,]", "{\"a\":1,}", "{a:1}", "'x'", "\"\\x41\"",
      "\"\\u12\"", "\"\t\"", "[1] 2", "tru", "nul", "{\"a\" 1}", "[", "NaN", "Infinity",
  };
  // parsedBy picks the parser by global name, always serializes with N and turns a throw into the
  // error name, so only the parsing can differ.
  ASSERT_TRUE(engine_.Call("AddCode", {R"(
      function parsedBy(json, text) {
        try { return N.stringify(this[json].parse(text)) } catch (e) { return e.name }
      })"}));
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(engine_.CallText("Run", {"parsedBy", "JSON", text}),
              engine_.CallText("Run", {"parsedBy", "N", text}));
  }
}

TEST_F(JsonPolyfill, ParseAppliesAReviver) {
  // The reviver multiplies numbers by 10 and drops 3. The dropped array slot stays as null, giving
  // b as [20,null].
  EXPECT_EQ(Eval(R"(N.stringify(JSON.parse('{"a":1,"b":[2,3],"c":{"d":4}}', function (k, v) {
                   return typeof v == 'number' ? (v == 3 ? undefined : v * 10) : v })))"),
            R"({"a":10,"b":[20,null],"c":{"d":40}})");
}

TEST_F(JsonPolyfill, ObjectConveniences) {
  // The library also gives objects toJSONString and strings parseJSON.
  EXPECT_EQ(Eval(R"(({a: [1]}).toJSONString())"), R"({"a":[1]})");
  EXPECT_EQ(Eval(R"('{"b":2}'.parseJSON().b)"), "2");
}

}  // namespace
}  // namespace liverec
