{ Solves: dt(u) + dx(u) + dy(u) = div(grad(u)) on the unit square, which
  the movers xm and ym (div(grad(xm)) = 0, div(grad(ym)) = 0) shear into the
  parallelogram (0,0), (1,0), (2.5,1), (1.5,1) by the boundary velocities
  VELOCITY(xm) = 1.5*y and VELOCITY(ym) = 0. The exact solution is
  u = x + y - 2t on any moved mesh; as the cells shear, the mesh is
  reconnected by swapping diagonals. At t = 1 the integral of u over the
  parallelogram (area 1, centroid (1.25, 0.5)) is 1.25 + 0.5 - 2.

  Answer: u_int = -0.25 (tolerance 1e-4) }

TITLE 'A sheared square, reconnected'

SELECT
  MOVING = ON
  ORDER = 2
  RECONNECT(SWAP)

VARIABLES
  u(threshold=1)
  xm(threshold=1) = MOVE(x)
  ym(threshold=1) = MOVE(y)

INITIAL VALUES
  u = x + y

EQUATIONS
  u: dt(u) + dx(u) + dy(u) = div(grad(u))
  xm: div(grad(xm)) = 0
  ym: div(grad(ym)) = 0

BOUNDARIES
  REGION 1
    START(0, 0) VALUE(u) = x + y - 2*t VELOCITY(xm) = 1.5*y VELOCITY(ym) = 0
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE

TIME 0 TO 1

PLOTS
  FOR t = 1
    SUMMARY PRINT
      REPORT INTEGRAL(u) AS "u_int"

END
