/*
 * Decodes, encodes and renders a tree of Notion objects and picks out the text of a single block.
 * Decoding reads "object" first, because its value decides whether "properties" is read at all,
 * and recurses through readList for "results". Encoding and rendering recurse over the same fields
 * through put() and Rendering. Text extraction works on the decoded fields alone and does not
 * descend into nested results.
 */
#include "halvex/data/NotionObject.h"

#include "halvex/core/JsonDocument.h"
#include "halvex/data/NotionCoding.h"

namespace halvex::data {

using namespace coding;
using JsonObject = boost::json::object;
using boost::json::value;

NotionObject NotionObject::fromJson(const value& json, const CodingPath& path) {
  const JsonObject& o = path.object(json);
  NotionObject r;
  r.object = required(o, "object", path, readString);
  r.id = optional(o, "id", path, readString);
  r.type = optional(o, "type", path, readString);
  r.url = optional(o, "url", path, readString);
  r.parent = optional(o, "parent", path, readRecord<NotionParent>);
  // A database's properties describe its columns rather than hold text.
  if (r.object != "database") {
    // NotionProperty::fromJson throws unless it finds a title record holding a list, so one
    // property map of another shape would fail the entire object. A database that is decoded and
    // encoded again therefore loses its "properties".
    r.properties = optional(o, "properties", path, readRecord<NotionProperty>);
  }
  r.results = optional(o, "results", path, readList<NotionObject>);
  r.hasChildren = optional(o, "has_children", path, readBool);
  // Bodies are read whatever "type" says, so a malformed body fails the decode even when
  // extractText() would not select it.
  r.paragraph = optional(o, "paragraph", path, readRecord<NotionParagraph>);
  // Only "rich_text" and "color" survive from a code block, since it shares the paragraph record.
  r.code = optional(o, "code", path, readRecord<NotionParagraph>);
  r.childPage = optional(o, "child_page", path, readRecord<NotionChildPage>);
  r.bulletedListItem =
      optional(o, "bulleted_list_item", path, readRecord<NotionBulletedOrNumberedListItem>);
  r.numberedListItem =
      optional(o, "numbered_list_item", path, readRecord<NotionBulletedOrNumberedListItem>);
  r.heading_1 = optional(o, "heading_1", path, readRecord<NotionParagraph>);
  r.heading_2 = optional(o, "heading_2", path, readRecord<NotionParagraph>);
  r.heading_3 = optional(o, "heading_3", path, readRecord<NotionParagraph>);
  return r;
}

NotionObject NotionObject::decode(std::string_view text) {
  return JsonDocument::decode<NotionObject>(text);
}

// The object keeps insertion order, so the sequence of put() calls fixes the order of the members
// in the output.
value NotionObject::toJson() const {
  JsonObject o;
  put(o, "object", object);
  put(o, "id", id);
  put(o, "type", type);
  put(o, "url", url);
  put(o, "parent", parent);
  put(o, "properties", properties);
  put(o, "results", results);
  put(o, "has_children", hasChildren);
  put(o, "paragraph", paragraph);
  put(o, "code", code);
  put(o, "child_page", childPage);
  put(o, "bulleted_list_item", bulletedListItem);
  put(o, "numbered_list_item", numberedListItem);
  put(o, "heading_1", heading_1);
  put(o, "heading_2", heading_2);
  put(o, "heading_3", heading_3);
  return o;
}

// Fields appear in the order the struct declares them, not in JSON order, and under their C++
// names: hasChildren rather than has_children.
std::string NotionObject::debugDescription() const {
  return Rendering("NotionObject")
      .field("object", object)
      .field("id", id)
      .field("type", type)
      .field("url", url)
      .field("parent", parent)
      .field("heading_1", heading_1)
      .field("heading_2", heading_2)
      .field("heading_3", heading_3)
      .field("properties", properties)
      .field("results", results)
      .field("hasChildren", hasChildren)
      .field("paragraph", paragraph)
      .field("code", code)
      .field("childPage", childPage)
      .field("bulletedListItem", bulletedListItem)
      .field("numberedListItem", numberedListItem)
      .str();
}

std::string NotionObject::extractText() const {
  // Generic because the paragraph and list-item bodies are different types that share only the
  // toString() call.
  const auto textOf = [](const auto& body) { return body ? body->toString() : std::string(); };
  if (!type) return textOf(paragraph);
  if (*type == "bulleted_list_item") return textOf(bulletedListItem);
  if (*type == "numbered_list_item") return textOf(numberedListItem);
  if (*type == "code") return textOf(code);
  if (*type == "heading_1") return textOf(heading_1);
  if (*type == "heading_2") return textOf(heading_2);
  if (*type == "heading_3") return textOf(heading_3);
  // A "child_page" block also ends here, so its title is not returned; without a paragraph the
  // result is empty.
  return textOf(paragraph);
}

}  // namespace halvex::data
