/*
 * Checks how Notion answers are decoded, turned into plain text and written back as JSON. Each
 * test starts from JSON text, decodes it into a NotionObject and then looks at its members, its
 * extracted text, its encoding or its debug description. Failures are compared by the kind and the
 * coding path of the DecodingError, so the wording of its message is free to change. The tests
 * share no state, and the larger ones walk a table whose case name is added to the failure output.
 */
#include "halvex/data/NotionObject.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <unordered_set>

#include "halvex/core/DecodingError.h"

namespace halvex::data {
namespace {

using Kind = DecodingError::Kind;

// One input that must not decode. `path` leads from the outermost member to the fault, with array
// elements written as "Index N" counted from zero; it is empty when the document itself is at
// fault.
struct FailingCase {
  const char* name;
  const char* json;
  Kind kind;
  std::vector<std::string> path;
};

TEST(NotionObjectTest, DecodingFailuresNameTheFirstFaultAndWhereItStands) {
  // A required member that is absent gives keyNotFound and one that is null gives valueNotFound,
  // both with the member itself as the last step of the path. A value of the wrong JSON type gives
  // typeMismatch, and text that does not parse gives dataCorrupted. For the results
  // [{"object":"block"},{}] the second element is at fault, hence the path results, Index 1,
  // object.
  const FailingCase cases[] = {
      {"no object member", R"({"id":"x"})", Kind::keyNotFound, {"object"}},
      {"object is null", R"({"object":null})", Kind::valueNotFound, {"object"}},
      {"not an object", R"(["page"])", Kind::typeMismatch, {}},
      {"has_children as text",
       R"({"object":"block","has_children":"yes"})",
       Kind::typeMismatch,
       {"has_children"}},
      {"parent without type",
       R"({"object":"page","parent":{"page_id":"p"}})",
       Kind::keyNotFound,
       {"parent", "type"}},
      {"nested result lacks object",
       R"({"object":"list","results":[{"object":"block"},{}]})",
       Kind::keyNotFound,
       {"results", "Index 1", "object"}},
      {"text element lacks content",
       R"({"object":"block","paragraph":{"rich_text":[{"type":"text","text":{}}]}})",
       Kind::keyNotFound,
       {"paragraph", "rich_text", "Index 0", "text", "content"}},
      {"title object lacks title",
       R"({"object":"page","properties":{"title":{"id":"t"}}})",
       Kind::keyNotFound,
       {"properties", "title", "title"}},
      {"properties with no title among them",
       R"({"object":"page","properties":{"Notes":{"id":"n","type":"rich_text","rich_text":[]}}})",
       Kind::keyNotFound,
       {"properties", "title"}},
      {"title column without text",
       R"({"object":"page","properties":{"Name":{"id":"title","type":"title","title":{}}}})",
       Kind::typeMismatch,
       {"properties", "Name", "title"}},
      // "parent" is read before "results", so its fault is the one reported.
      {"first fault wins",
       R"({"object":"page","results":5,"parent":{}})",
       Kind::keyNotFound,
       {"parent", "type"}},
      {"not JSON", R"({"object":)", Kind::dataCorrupted, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      NotionObject::decode(c.json);
      // Reached only when decoding succeeded. Without it, a case that wrongly decodes would pass
      // unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
      EXPECT_EQ(error.codingPath(), c.path) << error.what();
    }
  }
}

TEST(NotionObjectTest, OptionalMembersMayBeMissingOrNullAndUnknownOnesAreIgnored) {
  // "object" is the only member a document must have.
  const auto bare = NotionObject::decode(R"({"object":"page"})");
  EXPECT_EQ(bare.object, "page");
  // The optionals are joined with "or", so a single one that holds a value fails the check.
  EXPECT_FALSE(bare.id || bare.type || bare.url || bare.parent || bare.properties || bare.results ||
               bare.hasChildren || bare.paragraph || bare.code || bare.childPage ||
               bare.bulletedListItem || bare.numberedListItem || bare.heading_1 || bare.heading_2 ||
               bare.heading_3);

  const auto withNulls = NotionObject::decode(
      R"({"object":"block","has_children":null,"id":null,"archived":false,"extra":{"x":[1]},
          "parent":{"type":"page_id","page_id":"p1"}})");
  // Null counts as absent, not as false.
  EXPECT_FALSE(withNulls.hasChildren);
  EXPECT_FALSE(withNulls.id);
  ASSERT_TRUE(withNulls.parent);
  EXPECT_EQ(*withNulls.parent, (NotionParent{"page_id", std::nullopt, "p1"}));
  // Parents and links are values: equal ones hash alike and serve as keys.
  std::unordered_set<NotionParent> parents{
      *withNulls.parent, {"page_id", std::nullopt, "p1"}, {"page_id", false, "p1"}};
  // The first two parents are equal and collapse into one. The third differs because a workspace
  // member that is present and false is not the same as an absent one, so two remain.
  EXPECT_EQ(parents.size(), 2u);
  // A link without a URL is a value of its own, distinct from the two equal ones: three entries,
  // two keys.
  EXPECT_EQ(std::unordered_set<NotionURL>({{"https://a"}, {"https://a"}, {}}).size(), 2u);
}

TEST(NotionObjectTest, ListAnswersDecodeTheirResultsToAnyDepth) {
  const auto list = NotionObject::decode(R"({"object":"list","results":[
      {"object":"block","id":"b1","type":"child_page","child_page":{"title":"Sub"},
       "has_children":true,
       "results":[{"object":"block","results":[{"object":"block","id":"deep"}]}]}]})");
  ASSERT_TRUE(list.results);
  const auto& first = list.results->at(0);
  EXPECT_EQ(first.childPage->title, "Sub");
  // Compared with true, because testing the optional by itself would also pass for a value that is
  // present but false.
  EXPECT_EQ(first.hasChildren, true);
  // Two levels below the first result: list results are NotionObjects that may carry results
  // themselves.
  EXPECT_EQ(first.results->at(0).results->at(0).id, "deep");
}

TEST(NotionObjectTest, DatabaseRowsTakeTheirTitleColumnAndDatabasesDescribeNone) {
  // A search answer as a workspace gives it: a page, a database row and a database.
  const auto list = NotionObject::decode(R"({"object":"list","results":[
      {"object":"page","id":"p","properties":{"title":{"id":"title","type":"title",
       "title":[{"type":"text","text":{"content":"Plain page"}}]}}},
      {"object":"page","id":"r","parent":{"type":"database_id","database_id":"d"},
       "properties":{"Tags":{"id":"a%3Bc","type":"multi_select","multi_select":[]},
                     "Name":{"id":"title","type":"title",
                             "title":[{"type":"text","text":{"content":"Row one"}}]}}},
      {"object":"database","id":"d","title":[{"type":"text","text":{"content":"Tasks"}}],
       "properties":{"Name":{"id":"title","name":"Name","type":"title","title":{}}}}]})");
  ASSERT_EQ(list.results->size(), 3u);
  const auto& page = list.results->at(0);
  const auto& row = list.results->at(1);
  const auto& database = list.results->at(2);
  EXPECT_EQ(page.properties->title.title.at(0).text->content, "Plain page");
  ASSERT_TRUE(row.properties);
  EXPECT_EQ(row.properties->title.id, "title");
  // The title column of the row is keyed "Name" and has "Tags" before it, so it is found neither
  // by the key "title" nor by its position. The key and the other columns are not kept, which is
  // why the encoding below has a single "title" member.
  EXPECT_EQ(row.properties->title.title.at(0).text->content, "Row one");
  EXPECT_EQ(database.id, "d");
  // In a database the title column describes the schema and holds an object instead of an array of
  // text. The properties are then left absent, whereas the same shape in a page is a typeMismatch,
  // as the failure table above shows.
  EXPECT_FALSE(database.properties);
  // Encoding is as before: the title goes under "title".
  EXPECT_EQ(
      boost::json::serialize(row.toJson().at("properties")),
      R"({"title":{"id":"title","type":"title","title":[{"type":"text","text":{"content":"Row one"}}]}})");
}

// One block and the exact string extractText() must give for it; an empty string means there was
// nothing to read, which is no error.
struct TextCase {
  const char* name;
  const char* json;
  const char* text;
};

TEST(NotionObjectTest, ExtractTextChoosesTheBodyByType) {
  // The type alone picks the body: the numbered item ignores the paragraph it also carries. A type
  // without a body of its own, such as "to_do", or one in another case, such as "Code", falls back
  // to the paragraph, and gives "" if there is none. Elements are joined by one space and one
  // without text counts as empty, so "Hello", a mention and "world" give "Hello", two spaces and
  // "world".
  const TextCase cases[] = {
      {"paragraph joins with spaces",
       R"({"object":"block","type":"paragraph","paragraph":{"rich_text":[
           {"type":"text","text":{"content":"Hello"}},{"type":"text","text":{"content":"world"}}]}})",
       "Hello world"},
      {"element without text keeps its space",
       R"({"object":"block","type":"paragraph","paragraph":{"rich_text":[
           {"type":"text","text":{"content":"Hello"}},{"type":"mention"},
           {"type":"text","text":{"content":"world","link":{"url":"https://x"}}}],"color":"red"}})",
       "Hello  world"},
      {"numbered list item",
       R"({"object":"block","type":"numbered_list_item",
           "paragraph":{"rich_text":[{"type":"text","text":{"content":"wrong"}}]},
           "numbered_list_item":{"rich_text":[{"type":"text","text":{"content":"one"}}]}})",
       "one"},
      {"bulleted list item",
       R"({"object":"block","type":"bulleted_list_item",
           "bulleted_list_item":{"rich_text":[{"type":"text","text":{"content":"dot"}}]}})",
       "dot"},
      {"code", R"({"object":"block","type":"code","code":{"rich_text":[
           {"type":"text","text":{"content":"x = 1"}}]}})",
       "x = 1"},
      {"heading 2", R"({"object":"block","type":"heading_2","heading_2":{"rich_text":[
           {"type":"text","text":{"content":"Title"}}]}})",
       "Title"},
      {"unknown type reads the paragraph it lacks",
       R"({"object":"block","type":"to_do","to_do":{"rich_text":[
           {"type":"text","text":{"content":"task"}}]}})",
       ""},
      {"no type reads the paragraph",
       R"({"object":"block","paragraph":{"rich_text":[{"type":"text","text":{"content":"p"}}]}})",
       "p"},
      {"type match is exact",
       R"({"object":"block","type":"Code","code":{"rich_text":[{"type":"text","text":{"content":"c"}}]}})",
       ""},
      {"body without rich text", R"({"object":"block","type":"heading_1","heading_1":{}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotionObject::decode(c.json).extractText(), c.text);
  }
}

TEST(NotionObjectTest, EncodingWritesDeclaredOrderHeadingsLastAndLeavesOutAbsentMembers) {
  // The members are shuffled on purpose, with a heading first, so that an encoder that merely kept
  // the input order would fail.
  const auto decoded = NotionObject::decode(
      R"({"heading_1":{"rich_text":[]},"has_children":false,"object":"block","id":"b",
          "heading_3":{"color":"blue"},"parent":{"type":"workspace","workspace":true},
          "paragraph":{"rich_text":[{"type":"text","text":{"content":"q\"\\\n"}}]},
          "unknown":1,"url":null})");
  // Compared as text because equality of JSON objects ignores member order. The unknown member and
  // the null url disappear, but has_children stays, since false is a value. A heading with a color
  // and no rich text keeps just the color, and the quote, backslash and newline of the paragraph
  // are escaped again.
  EXPECT_EQ(
      boost::json::serialize(decoded.toJson()),
      R"({"object":"block","id":"b","parent":{"type":"workspace","workspace":true},)"
      R"("has_children":false,"paragraph":{"rich_text":[{"type":"text","text":)"
      R"({"content":"q\"\\\n"}}]},"heading_1":{"rich_text":[]},"heading_3":{"color":"blue"}})");
  // What was written decodes back to the same text (no type: the paragraph's).
  EXPECT_EQ(NotionObject::fromJson(decoded.toJson()).extractText(), "q\"\\\n");
}

TEST(NotionObjectTest, DebugDescriptionShowsTypeAndFields) {
  const auto page = NotionObject::decode(R"({"object":"page","id":"a\"b","has_children":true})");
  const auto text = page.debugDescription();
  // Present optionals are wrapped in Optional(...) and absent ones shown as nil, while the
  // required object member stands bare. Strings are quoted, and a quote inside them is escaped.
  // Only the beginning is fixed here, so a change to later fields does not break this check.
  EXPECT_TRUE(text.starts_with(R"(NotionObject(object: "page", id: Optional("a\"b"), type: nil)"))
      << text;
  // Looked for anywhere in the text, so its position among the fields is left open.
  EXPECT_NE(text.find("hasChildren: Optional(true)"), std::string::npos) << text;
}

}  // namespace
}  // namespace halvex::data
