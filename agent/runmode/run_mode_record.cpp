/*
 * Describes the packed run-mode record field by field for readers of the wire. The macro turns
 * each member into a tOpLogField holding its name text, offset, size and a flag for whether it is
 * text. RunModeOpLogLayout returns the layout that ties these fields to table 19407 and to the
 * record's size.
 */
#include "run_mode_record.h"

#include "agent/report/op_log_layout.h"

namespace {

#define SA_RUN_MODE_FIELD(m, bText)                                                                \
    tOpLogField {                                                                                  \
#m, static_cast < uint32_t>(offsetof(tRunModeRecord, m)), sizeof(tRunModeRecord::m), bText \
    }

// Fields are listed in record order; aucZero has no entry.
const tOpLogField g_astFields[] = {
    SA_RUN_MODE_FIELD(ulProcessors, false), SA_RUN_MODE_FIELD(ullMemKb, false),
    SA_RUN_MODE_FIELD(usMode, false),       SA_RUN_MODE_FIELD(ullVersion, false),
    SA_RUN_MODE_FIELD(usState, false),      SA_RUN_MODE_FIELD(szPluginList, true),
};
#undef SA_RUN_MODE_FIELD

const tOpLogLayout g_stLayout = {RUN_MODE_TBL_ID, sizeof(tRunModeRecord), g_astFields,
                                 sizeof(g_astFields) / sizeof(g_astFields[0])};

}  // namespace

const tOpLogLayout& RunModeOpLogLayout() {
    return g_stLayout;
}
