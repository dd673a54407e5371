{ Solves: div(grad(u)) = 4 on the unit square, with u = x^2 + y^2 on the
  whole boundary. The exact solution is u = x^2 + y^2, which the quadratic
  basis reproduces, so the integral of u over the square is 2/3.

  Answer: integral = 2/3 (tolerance 1e-4) }

TITLE 'Poisson equation on the unit square'

SELECT
  ORDER = 2

VARIABLES
  u

EQUATIONS
  u: div(grad(u)) = 4

BOUNDARIES
  REGION 1
    START(0, 0) VALUE(u) = x^2 + y^2
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  SUMMARY PRINT
    REPORT INTEGRAL(u) AS "integral"

END
