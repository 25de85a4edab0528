# Tests of this area: vantrel_add_test(...)
