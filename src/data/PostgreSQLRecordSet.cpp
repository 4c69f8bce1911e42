/*
 * Registers the class with the runtime; its behaviour is inherited from PAVOServerRecordSet.
 */
#include "data/PostgreSQLRecordSet.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(PostgreSQLRecordSet)

void PostgreSQLRecordSet::registerClass(pavo::objc::ClassBuilder<PostgreSQLRecordSet> &b) {
    b.exposed("", {});
}
