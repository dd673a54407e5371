{ Solves: div(grad(u)) = 0 on 0 < x < 2, 0 < y < 1, with u = x^2 - y^2 on
  the whole boundary. The exact solution is u = x^2 - y^2, which the
  quadratic basis reproduces, so the integral of u over the slab is 2. The
  solution u and its gradient (2x, -2y) are exported as a VTK file for
  outside viewers.

  Answer: integral = 2 (tolerance 1e-4) }

TITLE 'Harmonic field exported to VTK'

SELECT
  ORDER = 2

VARIABLES
  u

EQUATIONS
  u: div(grad(u)) = 0

BOUNDARIES
  REGION 1
    START(0, 0) VALUE(u) = x^2 - y^2
    LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE

PLOTS
  SUMMARY PRINT
    REPORT INTEGRAL(u) AS "integral"
  VTK(u, grad(u))

END
