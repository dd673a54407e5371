{ Seed of the whole-run fuzzer: an eigenvalue problem asking for far more
  modes than memory holds. }
TITLE 'modes'
SELECT
  MODES = 99999999
VARIABLES
  u
EQUATIONS
  u: div(grad(u)) + lambda*u = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
END
