/*
 * Writes the text that frames an HTTP/1 answer: its head, and the size line of each chunk.
 */
#include "velkora/http/ResponseHead.h"

#include <cstdio>

namespace velkora::http {

std::string responseHead(const Response::Message& message) {
  // The 32 covers version, status code, spaces and line ends; each field adds four for ": " and
  // CRLF.
  std::size_t size = 32 + message.reason().size();
  for (const auto& field : message) size += field.name_string().size() + field.value().size() + 4;
  std::string head;
  head.reserve(size);
  head.append(message.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  head.append(std::to_string(message.result_int())).append(" ").append(message.reason());
  head.append("\r\n");
  for (const auto& field : message) {
    head.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
  }
  head.append("\r\n");
  return head;
}

std::string chunkSizeLine(std::size_t size) {
  // Sixteen hex digits, CRLF and the terminator need 19 bytes. 4096 gives "1000"; 0 gives "0",
  // which in chunked coding marks the end of the body.
  char text[24];
  int length = std::snprintf(text, sizeof text, "%zx\r\n", size);
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace velkora::http
