# Tests of the platform layer: vantrel_add_test(...)
