# Runs copies of the real programs.
qv_test_runs_real_programs()
