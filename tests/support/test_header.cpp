// The source of quorvane_test_header, the target that precompiles
// GoogleTest and GoogleMock once for every test program
// (quorvane_precompile_test_header); its object is linked by none.
