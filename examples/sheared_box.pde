{ Solves: dt(u) + dx(u) + dy(u) = div(grad(u)) in the unit cube, the unit
  square extruded from z = 0 to z = 1, which the mover xm
  (div(grad(xm)) = 0) shears into a slanted prism over the parallelogram
  (0,0), (1,0), (2.5,1), (1.5,1) by the sidewall velocity
  VELOCITY(xm) = 1.5*y, natural on the top and bottom surfaces. With
  u = x + y - 2t on the sidewalls and natural conditions on the surfaces the
  exact solution is u = x + y - 2t on any moved mesh; as the cells shear,
  the mesh is reconnected. At t = 1 the integral of u over the prism
  (volume 1, centroid (1.25, 0.5, 0.5)) is 1.25 + 0.5 - 2.

  Answer: u_int = -0.25 (tolerance 1e-4) }

TITLE 'A sheared box, reconnected'

COORDINATES
  CARTESIAN3

SELECT
  MOVING = ON
  ORDER = 2
  NGRID = 4
  RECONNECT(ON)

VARIABLES
  u(threshold=1)
  xm(threshold=1) = MOVE(x)

INITIAL VALUES
  u = x + y

EQUATIONS
  u: dt(u) + dx(u) + dy(u) = div(grad(u))
  xm: div(grad(xm)) = 0

EXTRUSION
  SURFACE 'bottom' z = 0
  LAYER 'box'
  SURFACE 'top' z = 1

BOUNDARIES
  SURFACE 'bottom' NATURAL(u) = 0 NATURAL(xm) = 0
  SURFACE 'top' NATURAL(u) = 0 NATURAL(xm) = 0
  REGION 1
    START(0, 0) VALUE(u) = x + y - 2*t VELOCITY(xm) = 1.5*y
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

TIME 0 TO 1

PLOTS
  FOR t = 1
    SUMMARY PRINT
      REPORT INTEGRAL(u) AS "u_int"

END
