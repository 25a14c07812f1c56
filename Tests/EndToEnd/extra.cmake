# Runs copies of the real programs, which find each other among this user's processes: never at the
# same time as another folder's tests that do.
list(APPEND QV_TEST_PROPERTIES RESOURCE_LOCK real-programs)
