/*
 * Implements the small records that make up a Notion answer, from parents and links to rich text
 * and block bodies. Each fromJson checks for an object and then reads its members through the
 * coding helpers, nested records decoding themselves in turn; toJson and debugDescription walk the
 * same fields back out. NotionProperty is the exception, as it may have to search for its title
 * under another key. Both body types share plainText() for their text, and the hashes at the end
 * serve the two records that define equality.
 */
#include "halvex/data/NotionRecords.h"

#include "halvex/data/NotionCoding.h"

namespace halvex::data {

using namespace coding;
using JsonObject = boost::json::object;
using boost::json::value;

namespace coding {

// Works byte by byte and escapes only the quote, the backslash, newline, carriage return and tab.
// Other bytes, including multi-byte UTF-8 sequences and remaining control characters, pass through
// unchanged, so the result is for reading and not guaranteed to be valid JSON.
std::string render(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

}  // namespace coding

// Only these three members are kept. A parent identified by some other member decodes with its
// type alone, and that identifier is missing when the record is encoded again.
NotionParent NotionParent::fromJson(const value& json, const CodingPath& path) {
  const JsonObject& o = path.object(json);
  NotionParent r;
  r.type = required(o, "type", path, readString);
  r.workspace = optional(o, "workspace", path, readBool);
  r.page_id = optional(o, "page_id", path, readString);
  return r;
}

value NotionParent::toJson() const {
  JsonObject o;
  put(o, "type", type);
  put(o, "workspace", workspace);
  put(o, "page_id", page_id);
  return o;
}

std::string NotionParent::debugDescription() const {
  return Rendering("NotionParent")
      .field("type", type)
      .field("workspace", workspace)
      .field("page_id", page_id)
      .str();
}

// An empty object decodes to a present record without a url and encodes back to {}, which stays
// distinct from an absent link.
NotionURL NotionURL::fromJson(const value& json, const CodingPath& path) {
  const JsonObject& o = path.object(json);
  NotionURL r;
  r.url = optional(o, "url", path, readString);
  return r;
}

value NotionURL::toJson() const {
  JsonObject o;
  put(o, "url", url);
  return o;
}

std::string NotionURL::debugDescription() const {
  return Rendering("NotionURL").field("url", url).str();
}

NotionTextContentObject NotionTextContentObject::fromJson(const value& json,
                                                          const CodingPath& path) {
  const JsonObject& o = path.object(json);
  NotionTextContentObject r;
  r.content = required(o, "content", path, readString);
  r.link = optional(o, "link", path, readRecord<NotionURL>);
  return r;
}

value NotionTextContentObject::toJson() const {
  JsonObject o;
  put(o, "content", content);
  put(o, "link", link);
  return o;
}

std::string NotionTextContentObject::debugDescription() const {
  return Rendering("NotionTextContentObject").field("content", content).field("link", link).str();
}

NotionTextObject NotionTextObject::fromJson(const value& json, const CodingPath& path) {
  const JsonObject& o = path.object(json);
  NotionTextObject r;
  r.type = required(o, "type", path, readString);
  // An element of another kind, without a "text" member, still decodes and keeps its place in the
  // list; plainText() counts it as an empty piece.
  r.text = optional(o, "text", path, readRecord<NotionTextContentObject>);
  return r;
}

value NotionTextObject::toJson() const {
  JsonObject o;
  put(o, "type", type);
  put(o, "text", text);
  return o;
}

std::string NotionTextObject::debugDescription() const {
  return Rendering("NotionTextObject").field("type", type).field("text", text).str();
}

NotionTitleObject NotionTitleObject::fromJson(const value& json, const CodingPath& path) {
  const JsonObject& o = path.object(json);
  NotionTitleObject r;
  r.id = required(o, "id", path, readString);
  r.type = optional(o, "type", path, readString);
  // The list must be there but may be empty: [] decodes to no elements and is written back as [].
  r.title = required(o, "title", path, readList<NotionTextObject>);
  return r;
}

value NotionTitleObject::toJson() const {
  JsonObject o;
  put(o, "id", id);
  put(o, "type", type);
  put(o, "title", title);
  return o;
}

std::string NotionTitleObject::debugDescription() const {
  return Rendering("NotionTitleObject")
      .field("id", id)
      .field("type", type)
      .field("title", title)
      .str();
}

NotionProperty NotionProperty::fromJson(const value& json, const CodingPath& path) {
  const JsonObject& o = path.object(json);
  NotionProperty r;
  // Tests for the key, not for a usable value: a "title" that is null also skips the search and
  // then fails in required() below.
  if (!o.contains("title")) {
    // A database row names its title property after its column ("Name"); the
    // property whose type is "title" is that one.
    for (const auto& [key, member] : o) {
      // Members that are not objects, or whose "type" is missing or not a string, are passed over
      // instead of failing the decode. The is_string() test has to come before get_string(), which
      // requires a string.
      const JsonObject* property = member.if_object();
      const value* type = property ? property->if_contains("type") : nullptr;
      if (type != nullptr && type->is_string() && type->get_string() == "title") {
        // With "Tags" of type "multi_select" followed by "Name" of type "title", the loop passes
        // "Tags" and decodes "Name". The path carries the real key, so an error points at "Name"
        // and not at "title".
        r.title = readRecord<NotionTitleObject>(member, path.member(key));
        return r;
      }
    }
  }
  // Also reached when the search found nothing; required() then throws the error for the missing
  // "title".
  r.title = required(o, "title", path, readRecord<NotionTitleObject>);
  return r;
}

// The column name is not stored, so a row read from "Name" is written under "title". Decoding that
// output takes the direct branch instead of the search.
value NotionProperty::toJson() const {
  JsonObject o;
  put(o, "title", title);
  return o;
}

std::string NotionProperty::debugDescription() const {
  return Rendering("NotionProperty").field("title", title).str();
}

NotionParagraph NotionParagraph::fromJson(const value& json, const CodingPath& path) {
  const JsonObject& o = path.object(json);
  NotionParagraph r;
  // An absent list and an empty one both give empty text, but only the empty one is written back,
  // as [].
  r.richText = optional(o, "rich_text", path, readList<NotionTextObject>);
  r.color = optional(o, "color", path, readString);
  return r;
}

value NotionParagraph::toJson() const {
  JsonObject o;
  put(o, "rich_text", richText);
  put(o, "color", color);
  return o;
}

std::string NotionParagraph::debugDescription() const {
  return Rendering("NotionParagraph").field("richText", richText).field("color", color).str();
}

std::string NotionParagraph::toString() const { return plainText(richText); }

// Unlike NotionParagraph this keeps no "color", so a colour on a list item is dropped.
NotionBulletedOrNumberedListItem NotionBulletedOrNumberedListItem::fromJson(
    const value& json, const CodingPath& path) {
  const JsonObject& o = path.object(json);
  NotionBulletedOrNumberedListItem r;
  r.richText = optional(o, "rich_text", path, readList<NotionTextObject>);
  return r;
}

value NotionBulletedOrNumberedListItem::toJson() const {
  JsonObject o;
  put(o, "rich_text", richText);
  return o;
}

std::string NotionBulletedOrNumberedListItem::debugDescription() const {
  return Rendering("NotionBulletedOrNumberedListItem").field("richText", richText).str();
}

std::string NotionBulletedOrNumberedListItem::toString() const { return plainText(richText); }

NotionChildPage NotionChildPage::fromJson(const value& json, const CodingPath& path) {
  const JsonObject& o = path.object(json);
  NotionChildPage r;
  // The title here is a bare string, not the list of rich text elements that NotionTitleObject
  // holds.
  r.title = required(o, "title", path, readString);
  return r;
}

value NotionChildPage::toJson() const {
  JsonObject o;
  put(o, "title", title);
  return o;
}

std::string NotionChildPage::debugDescription() const {
  return Rendering("NotionChildPage").field("title", title).str();
}

std::string plainText(const std::optional<std::vector<NotionTextObject>>& richText) {
  std::string out;
  if (!richText) return out;
  for (std::size_t i = 0; i < richText->size(); ++i) {
    // The separator depends on position, not on content. Elements a, one without text, and c give
    // "a  c" with two spaces, and a first element without text leaves a leading space.
    if (i > 0) out += ' ';
    if (const auto& text = (*richText)[i].text) out += text->content;
  }
  return out;
}

}  // namespace halvex::data

namespace {

// Field by field, in field order; an absent value hashes apart from any present one.
template <class T>
void combine(std::size_t& seed, const T& value) {
  // The running seed feeds into each step through the shifts, so the same values combined in
  // another order generally give another hash. Unsigned overflow in the sum simply wraps.
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// Covers the same three fields as the defaulted operator==, so equal parents hash alike. Hashing
// anything that equality ignores would break lookups in unordered containers.
std::size_t std::hash<halvex::data::NotionParent>::operator()(
    const halvex::data::NotionParent& parent) const noexcept {
  std::size_t seed = 0;
  combine(seed, parent.type);
  combine(seed, parent.workspace);
  combine(seed, parent.page_id);
  return seed;
}

// Goes through combine() even for a single field, so the result differs from the hash of the bare
// url value.
std::size_t std::hash<halvex::data::NotionURL>::operator()(
    const halvex::data::NotionURL& url) const noexcept {
  std::size_t seed = 0;
  combine(seed, url.url);
  return seed;
}
