{ Seed of the whole-run fuzzer: a Poisson problem whose text starts with a
  UTF-8 byte-order mark. }
TITLE 'grad'
VARIABLES
  u
EQUATIONS
  u: div(grad(u)) = 4
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  SUMMARY
    REPORT integral(u)
END
