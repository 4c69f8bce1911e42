#include "data/MySQLRecordSet.h"

#include "platform/objc/ClassBuilder.h"

PAVO_OBJC_REGISTER(MySQLRecordSet)

void MySQLRecordSet::registerClass(pavo::objc::ClassBuilder<MySQLRecordSet> &b) {
    b.exposed("", {});
}
