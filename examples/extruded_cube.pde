{ Solves: div(grad(u)) = 6 in the unit cube, made by extruding the unit
  square through the surfaces z = 0, 0.5 and 1 (two layers), with
  u = x^2 + y^2 + z^2 on the square's path and on the bottom and top
  surfaces. The exact solution is u = x^2 + y^2 + z^2, which the quadratic
  basis reproduces, so the integral of u over the cube is 1.

  Answer: integral = 1 (tolerance 1e-4) }

TITLE 'Poisson equation in an extruded cube'

COORDINATES
  CARTESIAN3

SELECT
  ORDER = 2

VARIABLES
  u

EQUATIONS
  u: div(grad(u)) = 6

EXTRUSION
  SURFACE 'bottom' Z = 0
  LAYER 'lower'
  SURFACE 'middle' Z = 0.5
  LAYER 'upper'
  SURFACE 'top' Z = 1

BOUNDARIES
  SURFACE 'bottom' VALUE(u) = x^2 + y^2 + z^2
  SURFACE 'top' VALUE(u) = x^2 + y^2 + z^2

  REGION 1
    START(0, 0) VALUE(u) = x^2 + y^2 + z^2
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

PLOTS
  SUMMARY PRINT
    REPORT INTEGRAL(u) AS "integral"

END
