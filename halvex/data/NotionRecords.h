#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "halvex/core/CodingPath.h"

// The small records of a Notion answer: parents, titles, rich text and block
// bodies. Plain immutable values, freely copied between threads.
//
// Every record decodes with fromJson(): the value must be an object, each
// required member present, non-null and of its kind; an optional member that is
// missing or null stays absent; members not listed are ignored. The first
// failure throws halvex::DecodingError naming where it stands. toJson() writes
// the members in the order listed here and leaves absent ones out (never null).
// debugDescription() is a readable rendering of the type and its fields.
namespace halvex::data {

struct NotionParent {
  std::string type;
  std::optional<bool> workspace;
  std::optional<std::string> page_id;

  static NotionParent fromJson(const boost::json::value& json, const CodingPath& path = {});
  boost::json::value toJson() const;
  std::string debugDescription() const;
  friend bool operator==(const NotionParent&, const NotionParent&) = default;
};

struct NotionURL {
  std::optional<std::string> url;

  static NotionURL fromJson(const boost::json::value& json, const CodingPath& path = {});
  boost::json::value toJson() const;
  std::string debugDescription() const;
  friend bool operator==(const NotionURL&, const NotionURL&) = default;
};

struct NotionTextContentObject {
  std::string content;
  std::optional<NotionURL> link;

  static NotionTextContentObject fromJson(const boost::json::value& json,
                                          const CodingPath& path = {});
  boost::json::value toJson() const;
  std::string debugDescription() const;
};

struct NotionTextObject {
  std::string type;
  std::optional<NotionTextContentObject> text;

  static NotionTextObject fromJson(const boost::json::value& json, const CodingPath& path = {});
  boost::json::value toJson() const;
  std::string debugDescription() const;
};

struct NotionTitleObject {
  std::string id;
  std::optional<std::string> type;
  std::vector<NotionTextObject> title;

  static NotionTitleObject fromJson(const boost::json::value& json, const CodingPath& path = {});
  boost::json::value toJson() const;
  std::string debugDescription() const;
};

// Decodes from the member "title"; without one (a database row, whose title
// property is named after its column), from the first member whose "type" is
// "title". Encodes as "title" always.
struct NotionProperty {
  NotionTitleObject title;

  static NotionProperty fromJson(const boost::json::value& json, const CodingPath& path = {});
  boost::json::value toJson() const;
  std::string debugDescription() const;
};

// The body of paragraphs, the three heading levels and code blocks.
struct NotionParagraph {
  std::optional<std::vector<NotionTextObject>> richText;  // "rich_text"
  std::optional<std::string> color;

  static NotionParagraph fromJson(const boost::json::value& json, const CodingPath& path = {});
  boost::json::value toJson() const;
  std::string debugDescription() const;
  // The rich text as plain text (see plainText()).
  std::string toString() const;
};

// The body of bulleted and numbered list items.
struct NotionBulletedOrNumberedListItem {
  std::optional<std::vector<NotionTextObject>> richText;  // "rich_text"

  static NotionBulletedOrNumberedListItem fromJson(const boost::json::value& json,
                                                   const CodingPath& path = {});
  boost::json::value toJson() const;
  std::string debugDescription() const;
  std::string toString() const;
};

struct NotionChildPage {
  std::string title;

  static NotionChildPage fromJson(const boost::json::value& json, const CodingPath& path = {});
  boost::json::value toJson() const;
  std::string debugDescription() const;
};

// Rich text as plain text: each element's text content (empty when it has no
// text), joined with one space between neighbours; an absent list is empty.
std::string plainText(const std::optional<std::vector<NotionTextObject>>& richText);

}  // namespace halvex::data

template <>
struct std::hash<halvex::data::NotionParent> {
  std::size_t operator()(const halvex::data::NotionParent& parent) const noexcept;
};

template <>
struct std::hash<halvex::data::NotionURL> {
  std::size_t operator()(const halvex::data::NotionURL& url) const noexcept;
};
