#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvex/core/CodingPath.h"
#include "halvex/data/NotionRecords.h"

namespace halvex::data {

// One Notion answer: a page, a block, or a list of them (`results`, nested to
// any depth). A plain immutable value; decoding and encoding follow the rules
// in NotionRecords.h. Members are read and written in this order: "object",
// "id", "type", "url", "parent", "properties", "results", "has_children",
// "paragraph", "code", "child_page", "bulleted_list_item",
// "numbered_list_item", "heading_1", "heading_2", "heading_3". A "database"
// object decodes without `properties`: its properties describe columns.
struct NotionObject {
  std::string object;
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<std::string> url;
  std::optional<NotionParent> parent;
  std::optional<NotionParagraph> heading_1;
  std::optional<NotionParagraph> heading_2;
  std::optional<NotionParagraph> heading_3;
  std::optional<NotionProperty> properties;
  std::optional<std::vector<NotionObject>> results;
  std::optional<bool> hasChildren;  // "has_children"
  std::optional<NotionParagraph> paragraph;
  std::optional<NotionParagraph> code;
  std::optional<NotionChildPage> childPage;                          // "child_page"
  std::optional<NotionBulletedOrNumberedListItem> bulletedListItem;  // "bulleted_list_item"
  std::optional<NotionBulletedOrNumberedListItem> numberedListItem;  // "numbered_list_item"

  static NotionObject fromJson(const boost::json::value& json, const CodingPath& path = {});
  // Parses `text` as one JSON document (bounded in size and depth, see
  // halvex::JsonDocument) and decodes it. Throws halvex::DecodingError.
  static NotionObject decode(std::string_view text);
  boost::json::value toJson() const;
  std::string debugDescription() const;

  // The plain text of the block body that `type` selects: the list-item,
  // code and heading types their own bodies, anything else (or no type) the
  // paragraph. An absent body gives the empty text.
  std::string extractText() const;
};

}  // namespace halvex::data
