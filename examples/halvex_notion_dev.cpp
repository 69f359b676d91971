// Development entry of the Notion client: fetches one block and prints what
// came back. NOTION_TOKEN and NOTION_PAGE_ID come from the environment;
// HALVEX_NOTION_BASE_URL (http://127.0.0.1:<port> only) points it at a local
// stand-in of the service instead.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "halvex/data/NotionAPI.h"

int main() {
  const char* token = std::getenv("NOTION_TOKEN");
  const char* pageId = std::getenv("NOTION_PAGE_ID");
  if (token == nullptr || *token == '\0' || pageId == nullptr || *pageId == '\0') {
    std::cerr << "halvex-notion-dev: set NOTION_TOKEN (the integration token) and NOTION_PAGE_ID "
                 "(the page to fetch) in the environment\n";
    return 2;
  }
  boost::asio::io_context io;
  auto http = halvex::net::HttpClient::make(io.get_executor());
  std::unique_ptr<halvex::data::NotionAPI> api;
  if (const char* baseUrl = std::getenv("HALVEX_NOTION_BASE_URL")) {
    try {
      api = halvex::data::NotionAPI::forLoopbackServer(token, http, baseUrl);
    } catch (const std::invalid_argument& error) {
      std::cerr << "halvex-notion-dev: HALVEX_NOTION_BASE_URL: " << error.what() << '\n';
      return 2;
    }
  } else {
    api = std::make_unique<halvex::data::NotionAPI>(token, http);
  }

  auto result = boost::asio::co_spawn(io, api->fetchBlock(pageId), boost::asio::use_future);
  io.run();
  try {
    const auto block = result.get();
    std::cout << (block ? "Optional(" + block->debugDescription() + ")" : "nil") << std::endl;
  } catch (const std::exception& error) {
    std::cout << error.what() << std::endl;
  }
  return 0;
}
