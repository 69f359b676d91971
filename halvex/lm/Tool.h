#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "halvex/lm/Generable.h"
#include "halvex/lm/GeneratedContent.h"
#include "halvex/lm/GenerationSchema.h"

namespace halvex::lm {

// A tool a LanguageModelSession offers its model: the model calls it by name
// with arguments that fit `parameters()`, and reads its output.
//
// call() may run on any thread of the session's event loop, concurrently with
// calls of other sessions; implementations keep no unguarded shared state.
// Whatever call() throws ends the turn with a ToolCallError carrying it.
class Tool {
 public:
  virtual ~Tool() = default;

  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  // The schema the arguments must fit; it is shown to the model.
  virtual const GenerationSchema& parameters() const = 0;
  virtual bool includesSchemaInInstructions() const { return true; }

  virtual boost::asio::awaitable<GeneratedContent> call(GeneratedContent arguments) = 0;
};

// A tool whose arguments and output are generable records: the arguments are
// rebuilt from the model's content (a failure is the tool's error) and the
// output rendered back. `Base` is Tool or an interface refining it.
template <class Arguments, class Output, class Base = Tool>
class TypedTool : public Base {
 public:
  const GenerationSchema& parameters() const override {
    return Generable<Arguments>::generationSchema();
  }

  boost::asio::awaitable<GeneratedContent> call(GeneratedContent arguments) final {
    Arguments typed = Generable<Arguments>::fromGeneratedContent(arguments);
    Output output = co_await call(std::move(typed));
    co_return Generable<Output>::generatedContent(output);
  }

  virtual boost::asio::awaitable<Output> call(Arguments arguments) = 0;
};

}  // namespace halvex::lm
