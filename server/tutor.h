#pragma once
// Tutor replies in the model endpoint's streamed form: a reply given as text (or as its deltas,
// with pauses between them) becomes the events a model would send, and a demonstration tutor
// answers every prompt of the interface from a small script file.
#include <optional>
#include <string>
#include <vector>

#include "script.h"

namespace stand_in {

// One server-sent event: its type as the event name and the compact JSON as its data line.
Step event(const json& e);

// The steps of a streamed reply described by `given` (see README, "Tutor replies"); nothing
// and the reason in `why` when the description is wrong.
std::optional<std::vector<Step>> tutor_steps(const json& given, std::string& why);

// The demonstration tutor: a short session in Portuguese, and answers for the review and
// handwriting prompts, read from a file of sections (see README).
class DemoTutor {
 public:
  // Empty on success, else why the file cannot serve.
  std::string load(const std::string& text);
  bool loaded() const { return !turns_.empty(); }
  // The streamed reply to a /v1/messages body.
  ScriptedReply answer(const json& body) const;

 private:
  std::vector<std::string> turns_;
  std::string read_first_;
  std::string review_ask_;
  std::string review_grade_;
  std::string ink_;
};

}  // namespace stand_in
