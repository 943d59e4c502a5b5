#include "app/commands.h"

#include "core/links.h"
#include "core/settings.h"
#include "dictation/commands.h"
#include "models/commands.h"
#include "study/commands.h"

namespace vardel {

namespace {
// The single list of the commands the interface may call.
constexpr CommandEntry kCommands[] = {
    {"settings_get", json_command<settings_get>},
    {"settings_save", json_command<settings_save>},
    {"open_url", json_command<open_url>},
    {"remind", json_command<remind>},
    {"sessions_list", json_command<sessions_list>},
    {"session_create", json_command<session_create>},
    {"session_get", json_command<session_get>},
    {"session_update", json_command<session_update>},
    {"session_delete", json_command<session_delete>},
    {"session_trash", json_command<session_trash>},
    {"session_restore", json_command<session_restore>},
    {"session_set_subject", json_command<session_set_subject>},
    {"message_add", json_command<message_add>},
    {"message_update", json_command<message_update>},
    {"search", json_command<search>},
    {"export_save", json_command<export_save>},
    {"graph_get", json_command<graph_get>},
    {"graph_upsert", json_command<graph_upsert>},
    {"node_detail", json_command<node_detail>},
    {"review_grade", json_command<review_grade>},
    {"graph_recall", json_command<graph_recall>},
    {"review_card", json_command<review_card>},
    {"reviews_due", json_command<reviews_due>},
    {"review_stats", json_command<review_stats>},
    {"activity", json_command<activity>},
    {"doc_create", json_command<doc_create>},
    {"docs_list", json_command<docs_list>},
    {"doc_get", json_command<doc_get>},
    {"doc_rename", json_command<doc_rename>},
    {"doc_delete", json_command<doc_delete>},
    {"doc_pages", json_command<doc_pages>},
    {"doc_file", bytes_command<doc_file>},
    {"doc_file_put", json_command<doc_file_put>},
    {"doc_search", json_command<doc_search>},
    {"llm_stream", json_command<llm_stream>},
    {"llm_cancel", json_command<llm_cancel>},
    {"list_models", json_command<list_models>},
    {"usage_add", json_command<usage_add>},
    {"usage_summary", json_command<usage_summary>},
    {"usage_stats", json_command<usage_stats>},
    {"account_get", json_command<account_get>},
    {"account_signup", json_command<account_signup>},
    {"account_forgot", json_command<account_forgot>},
    {"account_verify", json_command<account_verify>},
    {"account_login", json_command<account_login>},
    {"account_change_password", json_command<account_change_password>},
    {"account_set_name", json_command<account_set_name>},
    {"account_devices", json_command<account_devices>},
    {"account_revoke_device", json_command<account_revoke_device>},
    {"account_delete", json_command<account_delete>},
    {"account_logout", json_command<account_logout>},
    {"dictation_models", json_command<dictation_models>},
    {"dictation_download", json_command<dictation_download>},
    {"dictation_remove", json_command<dictation_remove>},
    {"dictation_start", json_command<dictation_start>},
    {"dictation_stop", json_command<dictation_stop>},
    {"dictation_cancel", json_command<dictation_cancel>},
};
}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace vardel
