/*
 * Ties the command names the page sends to the functions that answer them, and assembles the state
 * those functions work on. The table is fixed at compile time and handed out as a view. The state
 * comes in two stages: setup_app makes the base, then the modules' parts are added while this code
 * is still its sole owner. The setup step in main.cpp creates its Dispatcher from the table and
 * the state after both stages succeed, so a command dispatched there finds the parts already in
 * place.
 */
#include "app/commands.h"

#include "core/links.h"
#include "core/settings.h"
#include "core/setup.h"
#include "dictation/commands.h"
#include "dictation/state.h"
#include "models/commands.h"
#include "models/state.h"
#include "study/commands.h"

namespace vardel {

namespace {
// The single list of the commands the interface may call.
constexpr CommandEntry kCommands[] = {
    {"settings_get", command<settings_get>},
    {"settings_save", command<settings_save>},
    {"open_url", command<open_url>},
    {"remind", command<remind>},
    {"sessions_list", command<sessions_list>},
    {"session_create", command<session_create>},
    {"session_get", command<session_get>},
    {"session_update", command<session_update>},
    {"session_delete", command<session_delete>},
    {"session_trash", command<session_trash>},
    {"session_restore", command<session_restore>},
    {"session_set_subject", command<session_set_subject>},
    {"message_add", command<message_add>},
    {"message_update", command<message_update>},
    {"search", command<search>},
    {"export_save", command<export_save>},
    {"graph_get", command<graph_get>},
    {"graph_upsert", command<graph_upsert>},
    {"node_detail", command<node_detail>},
    {"review_grade", command<review_grade>},
    {"graph_recall", command<graph_recall>},
    {"review_card", command<review_card>},
    {"reviews_due", command<reviews_due>},
    {"review_stats", command<review_stats>},
    {"activity", command<activity>},
    {"doc_create", command<doc_create>},
    {"docs_list", command<docs_list>},
    {"doc_get", command<doc_get>},
    {"doc_rename", command<doc_rename>},
    {"doc_delete", command<doc_delete>},
    {"doc_pages", command<doc_pages>},
    {"doc_file", command<doc_file>},
    {"doc_file_put", command<doc_file_put>},
    {"doc_search", command<doc_search>},
    {"llm_stream", command<llm_stream>},
    {"llm_cancel", command<llm_cancel>},
    {"list_models", command<list_models>},
    {"usage_add", command<usage_add>},
    {"usage_summary", command<usage_summary>},
    {"usage_stats", command<usage_stats>},
    {"account_get", command<account_get>},
    {"account_signup", command<account_signup>},
    {"account_forgot", command<account_forgot>},
    {"account_verify", command<account_verify>},
    {"account_login", command<account_login>},
    {"account_change_password", command<account_change_password>},
    {"account_set_name", command<account_set_name>},
    {"account_devices", command<account_devices>},
    {"account_revoke_device", command<account_revoke_device>},
    {"account_delete", command<account_delete>},
    {"account_logout", command<account_logout>},
    {"dictation_models", command<dictation_models>},
    {"dictation_download", command<dictation_download>},
    {"dictation_remove", command<dictation_remove>},
    {"dictation_start", command<dictation_start>},
    {"dictation_stop", command<dictation_stop>},
    {"dictation_cancel", command<dictation_cancel>},
};
}  // namespace

// The view points at an array with static storage, so a caller may keep it for the life of the
// process. Its length comes from the array's type: a new command needs a new row and no count to
// update.
std::span<const CommandEntry> command_table() {
  return kCommands;
}

Result<std::unique_ptr<AppState>> make_app_state(const std::filesystem::path& data_dir,
                                                 Services services, DictationServices* dictation) {
  // A failed setup returns here, before any part is made. `services` is moved from and must not be
  // read below this line.
  std::unique_ptr<AppState> state = TRY(setup_app(data_dir, std::move(services)));
  state->add_part(std::make_shared<ModelStreams>());
  // The folder is a child of the data folder: "/data/v" gives "/data/v/whisper". A null
  // `dictation` is passed on as it is.
  state->add_part(std::make_shared<DictationState>(data_dir / "whisper", dictation));
  // Ownership goes to the caller; main.cpp releases the pointer and keeps the state until the
  // process ends.
  return state;
}

}  // namespace vardel
