{ Solves: the eigenvalue problem del2(u) + lambda*u = 0 on the unit square,
  with u = 0 on the boundary, for its first mode. The lowest eigenvalue is
  2 pi^2, with the mode sin(pi x) sin(pi y).

  Answer: lambda = 2*pi^2 ~= 19.739209 (tolerance 0.02) }

TITLE 'Lowest mode of the unit square'

SELECT
  MODES = 1
  ORDER = 2

VARIABLES
  u

EQUATIONS
  u: del2(u) + lambda*u = 0

BOUNDARIES
  REGION 1
    START(0, 0) VALUE(u) = 0
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  SUMMARY PRINT
    REPORT lambda AS "lambda"

END
