#include "webhook_receiver.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace liverec::test {
namespace {

[[noreturn]] void Abort(const std::string& why) {
  std::fprintf(stderr, "webhook receiver: %s\n", why.c_str());
  std::abort();
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.push_back("");
  return fields;
}

}  // namespace

WebhookReceiver::WebhookReceiver(const std::string& secret)
    : script_("webhook receiver", std::string(LIVEREC_TESTS_DIR) + "/webhook_receiver.py", {secret}) {
  // The first line is "port=N".
  const std::string first = script_.FirstLine("port");
  if (!first.starts_with("port=")) Abort("no port line from the script");
  port_ = std::atoi(first.c_str() + 5);
}

std::string WebhookReceiver::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::optional<ReceivedWebhook> WebhookReceiver::Next(std::chrono::milliseconds timeout) {
  const std::optional<std::string> line = script_.ReadLine(timeout);
  if (!line) return std::nullopt;
  const std::vector<std::string> fields = SplitTabs(*line);
  ReceivedWebhook request;
  request.path = fields.at(0);
  if (fields.size() == 6) {
    request.seconds = std::stod(fields[1]);
    request.contentType = fields[2];
    request.signature = fields[3];
    request.expectedSignature = fields[4];
    request.body = FromHex(fields[5]);
  }
  return request;
}

}  // namespace liverec::test
