{ Seed of the whole-run fuzzer: two regions bounded by lines, an arc and a
  spline, with a boundary condition per side and a boundary integral. }
TITLE 'shapes'
SELECT
  NGRID = 4
  ERRLIM = 0.01
VARIABLES
  u
DEFINITIONS
  k = 1
EQUATIONS
  u: div(k*grad(u)) + 1 = 0
BOUNDARIES
  REGION 1
    START 'outer' (0, 0) VALUE(u) = 0
    LINE TO (2, 0) ARC(CENTER = 2, 1) TO (2, 2)
    NATURAL(u) = 0 SPLINE TO (1, 2.2) TO (0, 2)
    LINE TO CLOSE
  REGION 2
    k = 2
    START(0.5, 0.5) LINE TO (1, 0.5) TO (1, 1) TO (0.5, 1) TO CLOSE
PLOTS
  CONTOUR(u) ON REGION 2
  ELEVATION(u) ON 'outer'
  SUMMARY
    REPORT bintegral(normal(grad(u)), 'outer') AS "flux"
END
