{ Seed of the whole-run fuzzer: a heat run whose initial value names its own
  variable. }
TITLE 'init'
VARIABLES
  u(threshold=0.1)
INITIAL VALUES
  u = x^2/2 + u
EQUATIONS
  u: dt(u) = div(grad(u))
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 1
PLOTS
  FOR t = 1
    SUMMARY
      REPORT integral(u)
END
