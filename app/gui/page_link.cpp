// Replies and events on their way to the page (page_link.hpp).
#include "page_link.hpp"

#include <string>

#include "main_loop.hpp"
#include "quorvel/app/json_text.hpp"

namespace quorvel::shell {
namespace {

constexpr std::size_t kMaxBatchBytes = 4u << 20;  // one delivery's JSON, so a flood still
                                                  // reaches the page in digestible pieces

}  // namespace

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::~PendingReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void PendingReply::answer(const CommandResult& result) {
  if (result.ok()) {
    const std::string text = app::to_json_line(*result.value);
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply_, result.error.c_str());
  }
}

bool PageEvents::emit(std::string_view name, const Json& payload) {
  if (batch_.push(name, payload)) schedule();
  return batch_.open();
}

void PageEvents::detach() {
  view_ = nullptr;
  batch_.close();
}

void PageEvents::schedule() {
  on_main_loop([this] { deliver(); });
}

void PageEvents::deliver() {
  const std::string batch = batch_.take(kMaxBatchBytes);
  if (batch.empty() || view_ == nullptr) {
    if (batch_.delivered()) schedule();
    return;
  }
  // The batch is an argument, never part of the script's text: log lines are outside
  // input.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "batch", "s", batch.c_str());
  webkit_web_view_call_async_javascript_function(
      view_, "window.__quorvelDeliver && window.__quorvelDeliver(batch);", -1,
      g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);  // a page mid-reload drops its events
        auto* events = static_cast<PageEvents*>(self);
        if (events->batch_.delivered()) events->schedule();
      },
      this);
}

}  // namespace quorvel::shell
