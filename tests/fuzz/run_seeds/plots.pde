{ Seed of the whole-run fuzzer: a Poisson problem on the unit square with
  one plot of each kind and an export. }
TITLE 'plots'
SELECT
  NGRID = 4
  ERRLIM = 0.01
VARIABLES
  u
DEFINITIONS
  k = 1
  s = 4
EQUATIONS
  u: div(k*grad(u)) = s
BOUNDARIES
  REGION 1
    START(0, 0) VALUE(u) = x^2 + y^2
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
  CONTOUR(u) PAINTED
  ELEVATION(u) FROM (0, 0) TO (1, 1) POINTS = 50
  TABLE(u) POINTS = (5, 5) FILE 'u.txt'
  CONTOUR(u) ZOOM(0, 0, 0.5) EXPORT
  SUMMARY PRINT
    REPORT integral(u) AS "i"
END
