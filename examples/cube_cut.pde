{ Solves: div(grad(u)) = 0 on the unit cube, the unit square extruded from
  z = 0 to z = 1, with u = x + 2y + 3z on every face. The exact solution is
  u = x + 2y + 3z, which the basis reproduces, so the integral of u over the
  cube is 1/2 + 1 + 3/2. The contour plot on the cut plane z = 0.5 prints
  u = x + 2y + 1.5 there.

  Answer: integral = 3 (tolerance 1e-4) }

TITLE 'Poisson equation on the unit cube, cut at z = 0.5'

COORDINATES
  CARTESIAN3

SELECT
  ORDER = 2

VARIABLES
  u

DEFINITIONS
  g = x + 2*y + 3*z

EQUATIONS
  u: div(grad(u)) = 0

EXTRUSION
  SURFACE 'bottom' z = 0
  LAYER 'cube'
  SURFACE 'top' z = 1

BOUNDARIES
  SURFACE 'bottom' VALUE(u) = g
  SURFACE 'top' VALUE(u) = g
  REGION 1
    START(0, 0) VALUE(u) = g
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  SUMMARY PRINT
    REPORT INTEGRAL(u) AS "integral"
  CONTOUR(u) ON z = 0.5 PRINT

END
