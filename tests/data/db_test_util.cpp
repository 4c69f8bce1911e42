#include "db_test_util.h"

namespace db_test {
PAVO_OBJC_REGISTER(DBListener)
} // namespace db_test
